// The two readers of the object text (8-bit and UTF-16), one implementation over the unit type.
#include <cstdio>
#include <cstring>
#include "loader/RTSLoader.h"
#include "loader/RTSLoaderInternal.h"

extern "C" {
uint32_t gLoaderTraceMask = 0, gLoaderEchoStart = 0;
int32_t gLoaderTraceGiven = 0, gLoaderEchoGiven = 0;
}

extern "C" {
int32_t gLinkResult;
int32_t gObjectTextIsUTF16;
uint32_t gLoadOffset;
uint32_t gProgramEntry;
uint32_t gLineTable, gFileNameTable;
}
bool gDescriptorSeen;

namespace {

constexpr uint32_t kVersion = 0x13;

template <typename Unit>
struct ObjectText {
  const uint8_t *bytes;
  uint32_t units;   // number of units in the text
  uint32_t pos;     // cursor, in units

  uint32_t At(uint32_t k) const {
    Unit u;
    memcpy(&u, bytes + k * sizeof(Unit), sizeof(Unit));
    return u;
  }
  bool AtEnd() const { return pos >= units; }
};

uint32_t AreaBytes() { return gCodeAreaEnd - gCodeBase; }

bool InArea(uint32_t address, uint32_t size) {
  return address >= gCodeBase && uint64_t{address} + size <= gCodeAreaEnd;
}
uint32_t ReadWord(uint32_t address) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const void *>(address), 4);
  return w;
}
void WriteWord(uint32_t address, uint32_t w) { memcpy(reinterpret_cast<void *>(address), &w, 4); }

void Fail() { gLinkResult = 0; }

void Trace() {
  if (gLoaderTraceGiven && gLoadOffset > gLoaderTraceMask) printf("\n%x", gLoadOffset);
}

void UnexpectedEnd() {
  printf("Unexpected end of file.\n");
  Fail();
}

// Stores at the load offset; a store that would leave the code area ends the reading.
bool Store(const void *data, uint32_t size) {
  if (uint64_t{gLoadOffset} + size > AreaBytes()) {
    printf("Store outside the code area at offset %x\n", gLoadOffset);
    Fail();
    return false;
  }
  memcpy(reinterpret_cast<void *>(gCodeBase + gLoadOffset), data, size);
  gLoadOffset += size;
  return true;
}
bool StoreWord(uint32_t w) { return Store(&w, 4); }

bool CheckLink(uint32_t link) {
  if (!InArea(link, 4)) {
    printf("Chain link outside the code area: %x\n", link);
    Fail();
    return false;
  }
  return true;
}

// Every link of a chain lies in the area and no chain is longer than the area has words, so a
// cyclic chain ends too.
uint32_t ChainBound() { return AreaBytes() / 4 + 1; }

enum class Patch { Plain, Relative };

// Patches the chain at first: every link gets value (Relative: value - link - 4).
bool PatchChain(uint32_t first, uint32_t value, Patch kind) {
  uint32_t link = first;
  for (uint32_t n = 0;; ++n) {
    if (!CheckLink(link)) return false;
    if (n >= ChainBound()) {
      printf("Chain does not end: %x\n", first);
      Fail();
      return false;
    }
    uint32_t next = ReadWord(link);
    WriteWord(link, kind == Patch::Plain ? value : value - link - 4);
    if (next == 0) return true;
    link = next;
  }
}

// Appends the link at value to the chain at first.
bool ExtendChain(uint32_t first, uint32_t value) {
  uint32_t link = first;
  for (uint32_t n = 0;; ++n) {
    if (!CheckLink(link)) return false;
    if (n >= ChainBound()) {
      printf("Chain does not end: %x\n", first);
      Fail();
      return false;
    }
    uint32_t next = ReadWord(link);
    if (next == 0) {
      WriteWord(link, value);
      return true;
    }
    link = next;
  }
}

template <typename Unit>
uint32_t ReadHex(ObjectText<Unit> &t) {
  uint32_t v = 0;
  while (!t.AtEnd()) {
    uint32_t c = t.At(t.pos);
    if (c >= '0' && c <= '9') {
      v = (v << 4) + (c - '0');
    } else if (c >= 'A' && c <= 'F') {
      v = (v << 4) + (c - 'A' + 10);
    } else {
      if (c == ' ') ++t.pos;
      break;
    }
    ++t.pos;
  }
  return v;
}

// Reads the units up to the next CR (consumed) into gSymbolNameBuffer.
template <typename Unit>
bool ReadSymbolName(ObjectText<Unit> &t) {
  uint32_t n = 0;
  for (;;) {
    if (t.AtEnd()) {
      gSymbolNameBuffer[n] = 0;
      UnexpectedEnd();
      return false;
    }
    uint32_t c = t.At(t.pos++);
    if (c == '\r') break;
    if (n == kSymbolNameUnits) {
      gSymbolNameBuffer[n] = 0;
      printf("Symbol name too long: %ls\n", gSymbolNameBuffer);
      Fail();
      return false;
    }
    gSymbolNameBuffer[n++] = static_cast<wchar_t>(c);
  }
  gSymbolNameBuffer[n] = 0;
  return true;
}

// Looks up the name just read; an unknown one is reported and clears the link result.
bool ResolveName(uint32_t *address) {
  if (LookupRTSSymbol(address)) return true;
  PrintSymbolName();
  printf(": Invalid RTS symbol\n");
  Fail();
  return false;
}

// Returns false when the descriptor lies outside the code area, which ends the reading.
template <typename Unit>
bool Descriptor(uint32_t n) {
  constexpr bool utf16 = sizeof(Unit) == 2;
  gDescriptorSeen = true;
  // The table merges write behind the descriptor; only the reserve behind the code size is
  // theirs.  (After a failure they never run.)
  if (gLinkResult && n > gCodeSize) {
    printf("Program table descriptor at offset %x beyond the code size %x\n", n, gCodeSize);
    Fail();
    return false;
  }
  uint32_t d = gCodeBase + n;
  if (!InArea(d, 20)) {
    printf("Program table descriptor outside the code area: %x\n", d);
    Fail();
    return false;
  }
  uint32_t ehStart = ReadWord(d + 4), csWord = ReadWord(d + 8);
  gProgramEntry = ReadWord(d);
  gEHTable.start = ehStart;
  if (utf16) {
    gCSTable.start = csWord % 16 ? csWord + 8 : csWord;
    gEHTable.end = csWord - 8;
  } else {
    gCSTable.end = d;
    if (d % 16) {
      printf("%x: Bad CS_Table end\n", d);
      Fail();
    }
    gCSTable.start = csWord;
    if (csWord % 16) {
      printf("%x: Bad CS_Table start\n", csWord);
      Fail();
    }
    if (!InArea(csWord - 16, 16)) {
      printf("Program table descriptor outside the code area: %x\n", csWord);
      Fail();
      return false;
    }
    if (ReadWord(csWord - 8) == 0xFFFFFFFFu) {
      gEHTable.end = csWord;
    } else {
      gEHTable.end = csWord - 8;
      if (ReadWord(csWord - 16) != 0xFFFFFFFFu) {
        printf("%x: Bad EH_Table end\n", csWord - 8);
        Fail();
      }
    }
  }
  gLineTable = ReadWord(d + 12);
  gFileNameTable = ReadWord(d + 16);
  return true;
}

// Returns false when the reading ends.
template <typename Unit>
bool Command(ObjectText<Unit> &t, uint32_t c) {
  constexpr bool utf16 = sizeof(Unit) == 2;
  switch (c) {
    case '\n': case '\r': case ' ': return true;
    case '"': {
      bool echo = !utf16 && gLoaderEchoGiven && gLoadOffset >= gLoaderEchoStart;
      uint32_t end = utf16 ? '\n' : '\r';
      if (echo) printf("\n");
      for (;;) {
        if (t.AtEnd()) {
          UnexpectedEnd();
          return false;
        }
        uint32_t u = t.At(t.pos++);
        if (u == end) return true;
        if (echo) putchar(static_cast<int>(u));
      }
    }
    default: break;
  }
  if (c != '\\') Trace();
  uint32_t address;
  switch (c) {
    case '!':
      if (!ReadSymbolName(t)) return false;
      if (ResolveName(&address)) return StoreWord(address);
      gLoadOffset += 4;
      return true;
    case '#':
      printf("\nAt Marker %u\n", ReadHex(t));
      return true;
    case '$':
      return Descriptor<Unit>(ReadHex(t));
    case '%': {
      uint32_t a = ReadHex(t), b = ReadHex(t);
      return ExtendChain(gCodeBase + a, gCodeBase + b);
    }
    case '&': {
      uint32_t a = ReadHex(t);
      if (!ReadSymbolName(t)) return false;
      if (ResolveName(&address)) return PatchChain(gCodeBase + a, address, Patch::Plain);
      return true;
    }
    case '*':
      gLoadOffset = ReadHex(t);
      return true;
    case '+':
      return StoreWord(gCodeBase + ReadHex(t));
    case ',':
      for (;;) {
        if (t.AtEnd()) {
          UnexpectedEnd();
          return false;
        }
        uint32_t u = t.At(t.pos++);
        if (u == '\r') return true;
        uint16_t unit = static_cast<uint16_t>(u);
        if (!Store(&unit, 2)) return false;
      }
    case '-': {
      uint32_t a = ReadHex(t), b = ReadHex(t);
      return PatchChain(gCodeBase + a, gCodeBase + b, Patch::Plain);
    }
    case '.': {
      uint8_t byte = static_cast<uint8_t>(ReadHex(t));
      return Store(&byte, 1);
    }
    case '/':
      if (!ReadSymbolName(t)) return false;
      if (ResolveName(&address)) return StoreWord(address - (gCodeBase + gLoadOffset) - 4);
      return true;
    case ':':
      return StoreWord(gCodeBase + ReadHex(t) + 4);
    case ';': {
      uint32_t n = ReadHex(t);
      uint8_t bytes[3] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
      return Store(bytes, 3);
    }
    case '<': {
      uint16_t half = static_cast<uint16_t>(ReadHex(t));
      return Store(&half, 2);
    }
    case '=': {
      uint32_t a = ReadHex(t), b = ReadHex(t);
      return PatchChain(gCodeBase + a, b, Patch::Plain);
    }
    case '>':
      return StoreWord(ReadHex(t));
    case '@':
      if (utf16) {
        uint32_t end = gCodeBase + gLoadOffset - 20;
        gCSTable.end = end % 16 ? end + 8 : end;
      }
      return false;
    case '\\': {
      uint32_t a = ReadHex(t), b = ReadHex(t);
      return PatchChain(gCodeBase + a, gCodeBase + b, Patch::Relative);
    }
    case '^':
      if (ReadHex(t) != kVersion) {
        printf("Incompatible object code. Use Compiler Version %u\n", kVersion);
        Fail();
        return false;
      }
      return true;
    case '|': {
      uint32_t a = ReadHex(t);
      if (!ReadSymbolName(t)) return false;
      if (ResolveName(&address)) return PatchChain(gCodeBase + a, address, Patch::Relative);
      return true;
    }
    default:
      printf("Skipping unexpected character: %x\n", c);
      printf("\n%x", gLoadOffset);
      Fail();
      return false;
  }
}

template <typename Unit>
void LoadObjectText(const uint8_t *text, uint32_t bytes) {
  ObjectText<Unit> t{text, bytes / static_cast<uint32_t>(sizeof(Unit)), sizeof(Unit) == 2 ? 1u : 0u};
  gLoadOffset = 0;
  gDescriptorSeen = false;
  gCSTable = {};
  gEHTable = {};
  gProgramEntry = gLineTable = gFileNameTable = 0;
  for (;;) {
    if (t.AtEnd()) {   // the end is read like a command: traced, then reported
      Trace();
      UnexpectedEnd();
      return;
    }
    if (!Command(t, t.At(t.pos++))) return;
  }
}

template <typename Unit>
uint32_t FindCodeSize(const uint8_t *text, uint32_t bytes) {
  ObjectText<Unit> t{text, bytes / static_cast<uint32_t>(sizeof(Unit)), 0};
  uint32_t first = t.units > 11 ? t.units - 11 : 0;
  for (uint32_t k = t.units; k > first; --k) {
    if (t.At(k - 1) == '@') {
      t.pos = k;
      return ReadHex(t);
    }
  }
  printf("Object file ends without @ command.\n");
  Fail();
  return 0;
}

}  // namespace

uint32_t FindCodeSizeAnsi(const uint8_t *text, uint32_t bytes) {
  uint32_t size = gCodeSize = FindCodeSize<uint8_t>(text, bytes);
  if (size >= (1u << LOADER_MAX_CODE_SIZE_LOG2)) {
    LoaderInternalFailure("Program size %u too large for exception table with 2^%u entries\n", size,
                          static_cast<unsigned>(TABLE_SEARCH_CAPABILITY));
  }
  return size;
}
uint32_t FindCodeSizeUnicode(const uint8_t *text, uint32_t bytes) {
  return gCodeSize = FindCodeSize<uint16_t>(text, bytes);
}
void LoadObjectTextAnsi(const uint8_t *text, uint32_t bytes) { LoadObjectText<uint8_t>(text, bytes); }
void LoadObjectTextUnicode(const uint8_t *text, uint32_t bytes) { LoadObjectText<uint16_t>(text, bytes); }
