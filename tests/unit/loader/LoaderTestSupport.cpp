/*
 * Runs the loader inside the test process and builds the object texts it is fed. Each run
 * registers the routine names, frees the area of the run before, sets the exit hook to one that
 * throws, and redirects standard output until the loader returns or stops. The result is an
 * Outcome, while the image and the loader's globals stay in place for the test to inspect until
 * the next run. WithBase therefore has to follow the run whose addresses it expands. ProgramText
 * writes a small program whose fields can be bent one by one.
 */
#include "LoaderTestSupport.h"
#include <cstdio>
#include "TestTempFile.h"
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include "RTSGlobals.h"

namespace {
// The loader expects its exit hook not to return. Throwing keeps that promise and unwinds to the
// catch in the run functions, which turn the status into Outcome::status.
[[noreturn]] void ThrowingExit(uint32_t status) { throw LoaderStop{status}; }

// Redirects descriptor 1 itself, so whatever reaches it through stdout lands in the scratch file.
// The flush comes first, or text still buffered from before would be captured too.
struct Capture {
  FILE *file = OpenScratchFile();
  int saved;
  Capture() {
    fflush(stdout);
    saved = _dup(1);
    _dup2(_fileno(file), 1);
  }
  // Call once per Capture: it closes the saved descriptor and the file. The flush must come before
  // the descriptor is restored, or the tail of the output would go to the real stdout.
  std::string Finish() {
    fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::string s;
    rewind(file);
    // An int, so that a byte 0xFF stays distinct from EOF.
    int c;
    while ((c = fgetc(file)) != EOF) {
      if (c != '\r') s += static_cast<char>(c);
    }
    fclose(file);
    return s;
  }
};

void ReleaseArea() {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation. Clearing the pointer
  // afterwards keeps a second call from freeing it again.
  if (gCodeAreaAllocation) VirtualFree(gCodeAreaAllocation, 0, MEM_RELEASE);
  gCodeAreaAllocation = nullptr;
}

bool gRegistered;
void Register() {
  if (!gRegistered) RegisterRTSSymbols();
  gRegistered = true;
}
}  // namespace

std::string Utf16(const std::string &text) {
  std::string s = "\xFF\xFE";
  // Low byte first, then a zero byte: 'A' becomes 41 00, and n characters give 2n + 2 bytes with
  // the mark.
  for (char c : text) {
    s += c;
    s += '\0';
  }
  return s;
}

Outcome ReadText(const std::string &text) {
  Register();
  ReleaseArea();
  // Fresh pages are zero, which the reader cases rely on when they expect an untouched word to be
  // 0.
  gCodeAreaAllocation = VirtualAlloc(nullptr, kTestAreaBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  gCodeBase = reinterpret_cast<uint32_t>(gCodeAreaAllocation);
  gCodeAreaEnd = gCodeBase + kTestAreaBytes;
  gCodeSize = kTestAreaBytes;
  // Starts as success; a reader reports a bad text by clearing it, often without a stop, so status
  // and linkResult are separate results.
  gLinkResult = 1;
  gLoaderExitHook = ThrowingExit;
  Outcome o{0, 0, {}};
  Capture capture;
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  uint32_t n = static_cast<uint32_t>(text.size());
  try {
    // The length test guards p[1]. The mark is passed on to the reader as part of the text.
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
      gObjectTextIsUTF16 = 1;
      LoadObjectTextUnicode(p, n);
    } else {
      gObjectTextIsUTF16 = 0;
      LoadObjectTextAnsi(p, n);
    }
  } catch (const LoaderStop &s) {
    o.status = s.status;
  }
  o.output = capture.Finish();
  o.linkResult = gLinkResult;
  return o;
}

Outcome LinkText(const std::string &text, bool tables) {
  Register();
  ReleaseArea();
  gLoaderExitHook = ThrowingExit;
  Outcome o{0, 0, {}};
  Capture capture;
  try {
    LinkLoadObjectText(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()));
    // Reached when the text was loaded without a stop; a LoaderStop from either step ends in the
    // same handler.
    if (tables) LinkTables();
  } catch (const LoaderStop &s) {
    o.status = s.status;
  }
  o.output = capture.Finish();
  o.linkResult = gLinkResult;
  return o;
}

Outcome LinkNamedFile(const wchar_t *name) {
  Register();
  ReleaseArea();
  gLoaderExitHook = ThrowingExit;
  wcsncpy(gObjectFileName, name, kObjectFileNameUnits - 1);
  // wcsncpy writes no terminator when the name fills the count.
  gObjectFileName[kObjectFileNameUnits - 1] = 0;
  Outcome o{0, 0, {}};
  Capture capture;
  try {
    LinkLoadObjectFile();
  } catch (const LoaderStop &s) {
    o.status = s.status;
  }
  o.output = capture.Finish();
  o.linkResult = gLinkResult;
  return o;
}

std::string WithBase(const std::string &text) {
  std::string s;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "{B+") == 0) {
      size_t close = text.find('}', i);
      // Takes the digits between "{B+" and the brace: for {B+b8} at i = 0 the brace is at 5, so 5
      // - 0 - 3 = 2 digits are read. With a base of 400000 the result is 4000b8.
      uint32_t off = static_cast<uint32_t>(std::stoul(text.substr(i + 3, close - i - 3), nullptr, 16));
      char buf[16];
      snprintf(buf, sizeof buf, "%x", gCodeBase + off);
      s += buf;
      i = close + 1;
    } else {
      s += text[i++];
    }
  }
  return s;
}

uint32_t AddressOf(const wchar_t *name) {
  Register();
  wcscpy(gSymbolNameBuffer, name);
  uint32_t a = 0;
  // The name travels in gSymbolNameBuffer, which is overwritten; an unknown name gives 0.
  return LookupRTSSymbol(&a) ? a : 0;
}

namespace {
// Upper case matters: the reader ends a number at a lower-case digit.
std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", v);
  return buf;
}
int EHEntries(const ProgramShape &s) { return 6 + s.ehProgramEntries; }
}  // namespace

uint32_t ProgramEHOffset() { return 0x80; }
// Rounded up to a 16 boundary: 0x80 plus 8 entries of 8 bytes is 0xC0 already, while 9 entries end
// at 0xC8 and give 0xD0.
uint32_t ProgramCSOffset(const ProgramShape &s) { return (ProgramEHOffset() + 8 * EHEntries(s) + 15) & ~15u; }

std::string ProgramText(const ProgramShape &s) {
  std::string t;
  if (s.version) t += "^" + Hex(s.versionNumber) + "\r\n";
  t += "\"a small program\r\n";
  t += ".C3\r\n";
  t += "*" + Hex(s.lineTableOffset) + " +0 >1\r\n";
  // The CR ends the text of the comma command; the half word FFFF closes the table, and without it
  // the table has no end.
  t += "*" + Hex(s.fileNameTableOffset) + " <1 ,a\r" + (s.endFileNames ? "<FFFF\r\n" : "<2\r\n");
  t += "*" + Hex(ProgramEHOffset()) + "\r\n";
  int n = EHEntries(s);
  for (int k = 0; k < n; ++k) {
    // Tested first, because the last entry also meets the k >= n - 3 condition. With 8 entries, k
    // = 3 and 4 are the program's own, with ascending pcs 0x1C and 0x20.
    if (k == n - 1) {
      t += s.lastEhPcIsEnd ? ">FFFFFFFF >0\r\n" : ">0 >0\r\n";
    } else if (k < 3 || k >= n - 3) {
      t += ">0 >0\r\n";
    } else {
      t += "+" + Hex(0x10 + 4 * k) + " +0\r\n";
    }
  }
  uint32_t cs = ProgramCSOffset(s);
  t += "*" + Hex(cs) + "\r\n";
  for (int k = 0; k < s.csEntries; ++k) t += "+" + Hex(8 * k) + " +" + Hex(8 * k + 4) + " >0 >0\r\n";
  uint32_t desc = cs + 16 * s.csEntries;
  // Five words, 20 bytes, directly behind the CS table, so the descriptor's address is also that
  // table's end. The deltas bend the words and leave the tables where they are.
  t += "+0 +" + Hex(ProgramEHOffset() + s.ehWordDelta) + " +" + Hex(cs + s.csWordDelta) + " +" +
       Hex(s.lineTableOffset) + " +" + Hex(s.fileNameTableOffset) + "\r\n";
  if (s.descriptor) t += "$" + Hex(desc + s.descriptorDelta) + "\r\n";
  if (s.finalAt) t += "@" + Hex(desc + 20 + s.codeSizeDelta) + "\r\n";
  return t;
}
