// The file-name index of the loaded program, built from the tables that the loader placed.
#include <cstdint>
#include <cstdlib>

#include "loader/RTSLoader.h"

extern "C" {
const uint16_t **gSourceFileNames = nullptr;
uint32_t gSourceFileCount = 0;
uint32_t gLineTableCount = 0;

int RTSC_BuildSourceFileIndex(uint32_t lineTable, uint32_t fileNameTable, uint32_t codeStart,
                              uint32_t codeEnd) {
  // Both tables lie in the code area, the line table right before the file names.
  if (lineTable < codeStart || fileNameTable > codeEnd || lineTable > fileNameTable ||
      (fileNameTable - lineTable) % 8 != 0 || codeEnd - fileNameTable < 2)
    return 0;
  uint32_t count = 0;
  uint32_t at = fileNameTable;
  for (;;) {
    if (codeEnd - at < 2) return 0;
    uint16_t length = *reinterpret_cast<const uint16_t *>(at);
    if (length == 0xFFFF) break;
    uint32_t bytes = 2 + 2u * length;
    if (codeEnd - at < bytes) return 0;
    at += bytes;
    count++;
  }
  const uint16_t **names = static_cast<const uint16_t **>(malloc((count ? count : 1) * sizeof *names));
  if (!names) return 0;
  at = fileNameTable;
  for (uint32_t i = 0; i < count; i++) {
    names[i] = reinterpret_cast<const uint16_t *>(at);
    at += 2 + 2u * *reinterpret_cast<const uint16_t *>(at);
  }
  free(gSourceFileNames);
  gSourceFileNames = names;
  gSourceFileCount = count;
  gLineTableCount = (fileNameTable - lineTable) / 8;
  return 1;
}
}
