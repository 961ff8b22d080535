// The two readers of the object text (8-bit and UTF-16), one implementation over the unit type.
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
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
bool Descriptor(uint32_t n, bool utf16) {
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

// ---- The commands of the object text.  Each is one character, then its operands:
//   Hex      a hexadecimal number (one blank after it is consumed)
//   TwoHex   two of them, a then b
//   Name     a routine name up to CR, looked up in the routine table
//   HexName  a number, then a name
//   TextLine the rest of the line up to the text's line end (LF in UTF-16 text, CR in 8-bit)
//   UnitLine the rest of the line up to CR
// A name that the routine table does not know is reported and clears the link result; the
// reading goes on without the command (SkipWord: past the word it would have stored).  A line
// command's action is called once before the line (begin) and once per unit.  Every action
// returns false when the reading ends.
enum class Operands : uint8_t { None, Hex, TwoHex, Name, HexName, TextLine, UnitLine };
enum CommandFlags : uint8_t { kTraced = 1, kSkipWord = 2 };

struct Ops {
  uint32_t a, b, address;   // the numbers read; the address of the name
  uint32_t unit;            // line commands: the unit read
  bool begin;               // line commands: before the first unit
  bool utf16;
  bool echo;                // comment lines: echoed
};

bool Nothing(Ops &) { return true; }
bool Comment(Ops &o) {
  if (o.begin) {
    o.echo = !o.utf16 && gLoaderEchoGiven && gLoadOffset >= gLoaderEchoStart;
    if (o.echo) printf("\n");
  } else if (o.echo) {
    putchar(static_cast<int>(o.unit));
  }
  return true;
}
bool StoreUnit(Ops &o) {
  if (o.begin) return true;
  uint16_t unit = static_cast<uint16_t>(o.unit);
  return Store(&unit, 2);
}
bool StoreName(Ops &o) { return StoreWord(o.address); }
bool Marker(Ops &o) {
  printf("\nAt Marker %u\n", o.a);
  return true;
}
bool ProgramDescriptor(Ops &o) { return Descriptor(o.a, o.utf16); }
bool AppendToChain(Ops &o) { return ExtendChain(gCodeBase + o.a, gCodeBase + o.b); }
bool ChainToName(Ops &o) { return PatchChain(gCodeBase + o.a, o.address, Patch::Plain); }
bool SetOffset(Ops &o) {
  gLoadOffset = o.a;
  return true;
}
bool StoreCodeAddress(Ops &o) { return StoreWord(gCodeBase + o.a); }
bool ChainToCode(Ops &o) { return PatchChain(gCodeBase + o.a, gCodeBase + o.b, Patch::Plain); }
bool StoreByte(Ops &o) {
  uint8_t byte = static_cast<uint8_t>(o.a);
  return Store(&byte, 1);
}
bool StoreNameRelative(Ops &o) { return StoreWord(o.address - (gCodeBase + gLoadOffset) - 4); }
bool StoreCodeAddressPlus4(Ops &o) { return StoreWord(gCodeBase + o.a + 4); }
bool StoreThreeBytes(Ops &o) {
  uint8_t bytes[3] = {static_cast<uint8_t>(o.a >> 16), static_cast<uint8_t>(o.a),
                      static_cast<uint8_t>(o.a >> 8)};
  return Store(bytes, 3);
}
bool StoreHalf(Ops &o) {
  uint16_t half = static_cast<uint16_t>(o.a);
  return Store(&half, 2);
}
bool ChainToValue(Ops &o) { return PatchChain(gCodeBase + o.a, o.b, Patch::Plain); }
bool StoreValue(Ops &o) { return StoreWord(o.a); }
bool End(Ops &o) {
  if (o.utf16) {
    uint32_t end = gCodeBase + gLoadOffset - 20;
    gCSTable.end = end % 16 ? end + 8 : end;
  }
  return false;
}
bool ChainToCodeRelative(Ops &o) { return PatchChain(gCodeBase + o.a, gCodeBase + o.b, Patch::Relative); }
bool Version(Ops &o) {
  if (o.a != kVersion) {
    printf("Incompatible object code. Use Compiler Version %u\n", kVersion);
    Fail();
    return false;
  }
  return true;
}
bool ChainToNameRelative(Ops &o) { return PatchChain(gCodeBase + o.a, o.address, Patch::Relative); }

struct CommandEntry {
  char command;
  Operands operands;
  uint8_t flags;
  bool (*action)(Ops &);
};

constexpr CommandEntry kCommands[] = {
    {'\n', Operands::None, 0, Nothing},
    {'\r', Operands::None, 0, Nothing},
    {' ', Operands::None, 0, Nothing},
    {'"', Operands::TextLine, 0, Comment},
    {'!', Operands::Name, kTraced | kSkipWord, StoreName},
    {'#', Operands::Hex, kTraced, Marker},
    {'$', Operands::Hex, kTraced, ProgramDescriptor},
    {'%', Operands::TwoHex, kTraced, AppendToChain},
    {'&', Operands::HexName, kTraced, ChainToName},
    {'*', Operands::Hex, kTraced, SetOffset},
    {'+', Operands::Hex, kTraced, StoreCodeAddress},
    {',', Operands::UnitLine, kTraced, StoreUnit},
    {'-', Operands::TwoHex, kTraced, ChainToCode},
    {'.', Operands::Hex, kTraced, StoreByte},
    {'/', Operands::Name, kTraced, StoreNameRelative},
    {':', Operands::Hex, kTraced, StoreCodeAddressPlus4},
    {';', Operands::Hex, kTraced, StoreThreeBytes},
    {'<', Operands::Hex, kTraced, StoreHalf},
    {'=', Operands::TwoHex, kTraced, ChainToValue},
    {'>', Operands::Hex, kTraced, StoreValue},
    {'@', Operands::None, kTraced, End},
    {'\\', Operands::TwoHex, 0, ChainToCodeRelative},
    {'^', Operands::Hex, kTraced, Version},
    {'|', Operands::HexName, kTraced, ChainToNameRelative},
};

// The entry of each character below 128, or -1.
constexpr auto kCommandIndex = [] {
  std::array<int8_t, 128> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(kCommands); i++)
    index[static_cast<uint8_t>(kCommands[i].command)] = static_cast<int8_t>(i);
  return index;
}();

// Reads the operands of one command and runs its action; returns false when the reading ends.
template <typename Unit>
bool Command(ObjectText<Unit> &t, uint32_t c) {
  int entry = c < kCommandIndex.size() ? kCommandIndex[c] : -1;
  if (entry < 0) {
    Trace();
    printf("Skipping unexpected character: %x\n", c);
    printf("\n%x", gLoadOffset);
    Fail();
    return false;
  }
  const CommandEntry &e = kCommands[entry];
  if (e.flags & kTraced) Trace();
  Ops o{};
  o.utf16 = sizeof(Unit) == 2;
  switch (e.operands) {
    case Operands::None:
      break;
    case Operands::Hex:
      o.a = ReadHex(t);
      break;
    case Operands::TwoHex:
      o.a = ReadHex(t);
      o.b = ReadHex(t);
      break;
    case Operands::HexName:
      o.a = ReadHex(t);
      [[fallthrough]];
    case Operands::Name:
      if (!ReadSymbolName(t)) return false;
      if (!ResolveName(&o.address)) {
        if (e.flags & kSkipWord) gLoadOffset += 4;
        return true;
      }
      break;
    case Operands::TextLine:
    case Operands::UnitLine: {
      uint32_t end = e.operands == Operands::TextLine && o.utf16 ? '\n' : '\r';
      o.begin = true;
      if (!e.action(o)) return false;
      o.begin = false;
      for (;;) {
        if (t.AtEnd()) {
          UnexpectedEnd();
          return false;
        }
        o.unit = t.At(t.pos++);
        if (o.unit == end) return true;
        if (!e.action(o)) return false;
      }
    }
  }
  return e.action(o);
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
