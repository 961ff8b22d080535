// Character-class bitmaps and case maps of the UTF-16 code units, built at compile time from
// the range lists below.  The lists hold Basic Latin and Latin-1 Supplement (U+0000..U+00FF),
// whose classes and simple case mappings are the same in every version of the character
// database; every other code unit is outside the known characters, in no class, and maps to
// 0xFFFE.  Extending a list extends the tables.
#include <array>
#include <cstdint>

namespace {

struct Range { uint16_t first, last; };

constexpr Range kKnown[] = {{0x0000, 0x00FF}};
constexpr Range kUpper[] = {{0x0041, 0x005A}, {0x00C0, 0x00D6}, {0x00D8, 0x00DE}};
constexpr Range kLower[] = {{0x0061, 0x007A}, {0x00B5, 0x00B5}, {0x00DF, 0x00F6},
                            {0x00F8, 0x00FF}};
constexpr Range kOther[] = {{0x00AA, 0x00AA}, {0x00BA, 0x00BA}};
// Title-case and modifier letters: none in these blocks.
constexpr Range kLetterOnly[] = {{0, 0}};
constexpr bool kHasLetterOnly = false;

// Simple case mappings that are not the plain distance 0x20 of the ranges above.
struct Mapping { uint16_t from, to; };
constexpr Mapping kUpperExceptions[] = {
    {0x00B5, 0x039C}, {0x00DF, 0x00DF}, {0x00FF, 0x0178}};

constexpr uint16_t kOutside = 0xFFFE;
constexpr unsigned kUnits = 65536;

using Bitmap = std::array<uint32_t, kUnits / 32>;
using Map = std::array<uint16_t, kUnits>;

constexpr void Set(Bitmap& b, unsigned c) { b[c >> 5] |= 1u << (c & 31); }
constexpr bool Get(const Bitmap& b, unsigned c) { return (b[c >> 5] >> (c & 31)) & 1; }

template <unsigned N>
constexpr Bitmap FromRanges(const Range (&ranges)[N]) {
  Bitmap b{};
  for (const Range& r : ranges)
    for (unsigned c = r.first; c <= r.last; ++c) Set(b, c);
  return b;
}

constexpr Bitmap kKnownMap = FromRanges(kKnown);
constexpr Bitmap kUpperMap = FromRanges(kUpper);
constexpr Bitmap kLowerMap = FromRanges(kLower);
constexpr Bitmap kOtherMap = FromRanges(kOther);

constexpr Bitmap Letters() {
  Bitmap b{};
  for (unsigned w = 0; w < b.size(); ++w) b[w] = kUpperMap[w] | kLowerMap[w] | kOtherMap[w];
  if (kHasLetterOnly)
    for (const Range& r : kLetterOnly)
      for (unsigned c = r.first; c <= r.last; ++c) Set(b, c);
  return b;
}

// Known units map to themselves unless a rule moves them; the others to kOutside.
constexpr Map Identity() {
  Map m{};
  for (unsigned c = 0; c < kUnits; ++c) m[c] = Get(kKnownMap, c) ? uint16_t(c) : kOutside;
  return m;
}

constexpr Map Lowercase() {
  Map m = Identity();
  for (unsigned c = 0; c < kUnits; ++c)
    if (Get(kUpperMap, c)) m[c] = uint16_t(c + 0x20);
  return m;
}

constexpr Map Uppercase() {
  Map m = Identity();
  for (unsigned c = 0; c < kUnits; ++c)
    if (Get(kLowerMap, c)) m[c] = uint16_t(c - 0x20);
  for (const Mapping& x : kUpperExceptions) m[x.from] = x.to;
  return m;
}

// Every case pair of the lists is a pair of known letters of the other case.
constexpr bool PairsAgree() {
  Map lower = Lowercase();
  for (unsigned c = 0; c < kUnits; ++c)
    if (Get(kUpperMap, c) && !Get(kLowerMap, lower[c])) return false;
  return true;
}
static_assert(PairsAgree());

}  // namespace

extern "C" {
extern const Bitmap RTSKnownCharacterBits;
extern const Bitmap RTSUppercaseLetterBits;
extern const Bitmap RTSLowercaseLetterBits;
extern const Bitmap RTSOtherLetterBits;
extern const Bitmap RTSLetterBits;
extern const Map RTSLowercaseMap;
extern const Map RTSUppercaseMap;

constexpr Bitmap RTSKnownCharacterBits = kKnownMap;
constexpr Bitmap RTSUppercaseLetterBits = kUpperMap;
constexpr Bitmap RTSLowercaseLetterBits = kLowerMap;
constexpr Bitmap RTSOtherLetterBits = kOtherMap;
constexpr Bitmap RTSLetterBits = Letters();
constexpr Map RTSLowercaseMap = Lowercase();
constexpr Map RTSUppercaseMap = Uppercase();
}
