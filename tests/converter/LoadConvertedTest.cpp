// The object-text readers of the run-time system load what the converter writes: every style and
// encoding of one test program gives the same image and the same table bounds, and the examples
// link (with the table steps once the run-time system has tables of its own to merge).
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

namespace {
struct Stop {
  uint32_t status;
};
[[noreturn]] void ThrowingExit(uint32_t status) { throw Stop{status}; }

std::string ReadFile(const std::string &name) {
  std::string path = std::string(MIRVALDO_PROGRAMS_DIR) + "/" + name;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

struct Loaded {
  int32_t linkResult;
  std::vector<uint8_t> image;
  uint32_t entry, lineTable, fileNameTable, ehStart, ehEnd, csStart, csEnd;
};

constexpr uint32_t kAreaBytes = 0x20000;
uint8_t *gArea;

// Reads one object text into the same fixed area each time, so images compare byte for byte.
Loaded Read(const std::string &text) {
  static bool registered = false;
  if (!registered) RegisterRTSSymbols();
  registered = true;
  if (!gArea) {
    gArea = static_cast<uint8_t *>(VirtualAlloc(nullptr, kAreaBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  memset(gArea, 0, kAreaBytes);
  gCodeBase = reinterpret_cast<uint32_t>(gArea);
  gCodeAreaEnd = gCodeBase + kAreaBytes;
  gLinkResult = 1;
  gLoaderExitHook = ThrowingExit;
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  uint32_t n = static_cast<uint32_t>(text.size());
  uint32_t size;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    gObjectTextIsUTF16 = 1;
    size = FindCodeSizeUnicode(p, n);
    LoadObjectTextUnicode(p, n);
  } else {
    gObjectTextIsUTF16 = 0;
    size = FindCodeSizeAnsi(p, n);
    LoadObjectTextAnsi(p, n);
  }
  Loaded l{gLinkResult, std::vector<uint8_t>(gArea, gArea + (size < kAreaBytes ? size : 0)),
           gProgramEntry, gLineTable, gFileNameTable, gEHTable.start, gEHTable.end, gCSTable.start, gCSTable.end};
  return l;
}

TEST(LoadConverted, EveryStyleAndEncodingGivesOneImage) {
  Loaded reference = Read(ReadFile("put_text.m0b"));
  ASSERT_EQ(reference.linkResult, 1);
  ASSERT_GT(reference.image.size(), 0x100u);
  EXPECT_EQ(reference.entry, gCodeBase + 0x40);
  EXPECT_EQ(reference.csEnd % 16, 0u);
  EXPECT_EQ(reference.ehEnd + 8, reference.csStart);
  for (const char *name : {"put_text16.m0b", "put_text_narrow.m0b", "put_text_narrow16.m0b",
                           "put_text_chains.m0b", "put_text_chains16.m0b", "put_text_scatter.m0b",
                           "put_text_scatter16.m0b", "put_text_mixed.m0b", "put_text_mixed16.m0b"}) {
    SCOPED_TRACE(name);
    std::string text = ReadFile(name);
    ASSERT_FALSE(text.empty());
    Loaded l = Read(text);
    EXPECT_EQ(l.linkResult, 1);
    EXPECT_EQ(l.image, reference.image);
    EXPECT_EQ(l.entry, reference.entry);
    EXPECT_EQ(l.lineTable, reference.lineTable);
    EXPECT_EQ(l.fileNameTable, reference.fileNameTable);
    EXPECT_EQ(l.ehStart, reference.ehStart);
    EXPECT_EQ(l.ehEnd, reference.ehEnd);
    EXPECT_EQ(l.csStart, reference.csStart);
    EXPECT_EQ(l.csEnd, reference.csEnd);
  }
}

TEST(LoadConverted, ExamplesLinkWithTheTableSteps) {
  for (const char *name : {"hello_return.m0b", "hello_return16.m0b", "put_text.m0b", "put_text_mixed16.m0b"}) {
    SCOPED_TRACE(name);
    std::string text = ReadFile(name);
    ASSERT_FALSE(text.empty());
    gLoaderExitHook = ThrowingExit;
    if (gCodeAreaAllocation) VirtualFree(gCodeAreaAllocation, 0, MEM_RELEASE);
    gCodeAreaAllocation = nullptr;
    uint32_t status = 0;
    try {
      LinkLoadObjectText(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()));
      // A program may bring no CS entries at all; the merged tables need a few from the system.
      if (RTSOwnCSTableBytes() >= 8 * CS_ENTRY_BYTES && RTSOwnEHTableBytes() >= 8 * EH_ENTRY_BYTES) LinkTables();
    } catch (const Stop &s) {
      status = s.status;
    }
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(gLinkResult, 1);
    EXPECT_EQ(gProgramEntry % 64, 0u);
  }
}
}  // namespace
