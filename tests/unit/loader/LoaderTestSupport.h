// Drives the loader inside a test process: its stops become exceptions, its output is captured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

struct LoaderStop {
  uint32_t status;
};

struct Outcome {
  uint32_t status;      // 0: linked (or read) without a stop
  int32_t linkResult;
  std::string output;   // standard output, CR removed
};

// The 8-bit text widened to UTF-16 with the byte-order mark.
std::string Utf16(const std::string &text);

// Runs the readers alone over a fresh 64 KB area.
constexpr uint32_t kTestAreaBytes = 0x10000;
Outcome ReadText(const std::string &text);

// Runs the link on an object text in memory: reading, checks and (when tables) the table steps.
Outcome LinkText(const std::string &text, bool tables = true);

// Runs the whole link of the named file (the default extension, the file steps, the reading).
Outcome LinkNamedFile(const wchar_t *name);

// Replaces {B+hex} in an expected text with gCodeBase + hex, in lower-case hex.
std::string WithBase(const std::string &text);

uint32_t AddressOf(const wchar_t *name);

// A small, valid program in 8-bit object text.
struct ProgramShape {
  int ehProgramEntries = 2;   // besides the six reserved
  int csEntries = 4;
  bool finalAt = true;
  bool version = true;
  uint32_t versionNumber = 0x13;
  bool descriptor = true;
  int32_t csWordDelta = 0;    // added to the descriptor's CS_Table start word
  int32_t ehWordDelta = 0;    // added to the descriptor's EH_Table start word
  int32_t descriptorDelta = 0;  // added to the operand of $
  int32_t codeSizeDelta = 0;    // added to the code size of the final @
  bool lastEhPcIsEnd = true;
  uint32_t lineTableOffset = 0x40, fileNameTableOffset = 0x48;
  bool endFileNames = true;
};
std::string ProgramText(const ProgramShape &shape = {});
// Offsets in the program of ProgramText.
uint32_t ProgramEHOffset();
uint32_t ProgramCSOffset(const ProgramShape &shape);
