// Bit fields, clock scaling, the two generators and the worker count, through C entries.
#include <gtest/gtest.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>
#include "RTSGlobals.h"
#include "RTSRecords.h"
#include "RTSWorkers.h"

extern "C" {
// The result reports on registers, not on the field: 1 means that ebx and esi survived the call.
uint32_t CallPutBits(uint32_t *base, uint32_t offset, uint32_t width, uint32_t value);
// The field comes back left-justified, its first bit in bit 31 and zeros below.
uint32_t CallGetBits(const uint32_t *base, uint32_t offset, uint32_t width);
uint64_t CallClockInuS(void);
uint64_t CallClockInnS(void);
uint32_t CallRandomNatural(void);
// Carries the bit pattern of a double in an integer; the tests copy it into a double with memcpy.
uint64_t CallRandomFloat(void);
uint32_t CallNCPUs(void);
uint64_t ReadStamp(void);
void RTSPutBits(void);
void RTSGetBits(void);
void CLONE_RTSPutBits(void);
void CLONE_RTSGetBits(void);
// Labels that mark where each master routine ends, so its length in bytes can be computed.
extern char RTSPutBitsEnd[], RTSGetBitsAddressEnd[];
}

namespace {

// Bit b is bit 31 - (b mod 32) of word b div 32; set bit by bit, as the definition reads.
void ModelPut(uint32_t *base, uint32_t offset, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t b = offset + i;
    uint32_t bit = 1u << (31 - b % 32);
    // Takes the low width bits of the value, highest first. For width 4 the first bit stored is
    // bit 3 of the value, and higher bits are ignored.
    uint32_t v = (value >> (width - 1 - i)) & 1;
    base[b / 32] = v ? (base[b / 32] | bit) : (base[b / 32] & ~bit);
  }
}

uint32_t ModelGet(const uint32_t *base, uint32_t offset, uint32_t width) {
  uint32_t result = 0;
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t b = offset + i;
    // Field bit i lands in result bit 31 - i. Offset 8 and width 8 in 0x12345678 therefore give
    // 0x34000000.
    if (base[b / 32] >> (31 - b % 32) & 1) result |= 1u << (31 - i);
  }
  return result;
}

// Three words per case, so that a store reaching into a neighbouring word shows up.
struct PutCase { uint32_t before[3]; uint32_t offset, width, value; uint32_t after[3]; };

TEST(BitFields, PutTable) {
  // Offset 36 means word 1, four bits from the top, so a 4-bit field of ones gives 0x0F000000
  // there and leaves word 0 alone.
  const PutCase cases[] = {
      {{0, 0, 0}, 0, 4, 0xF, {0xF0000000, 0, 0}},
      {{0, 0, 0}, 28, 4, 0xF, {0x0000000F, 0, 0}},
      {{0, 0, 0}, 36, 4, 0xF, {0, 0x0F000000, 0}},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0}, 4, 4, 0, {0xF0FFFFFF, 0xFFFFFFFF, 0}},
      {{0x12345678, 0, 0}, 0, 0, 0xFFFFFFFF, {0x12345678, 0, 0}},            // width 0
      {{0x12345678, 0, 0}, 0, 4, 0xFFFFFFF0, {0x02345678, 0, 0}},            // high bits of value ignored
      {{0, 0x11111111, 0}, 32, 32, 0xCAFEBABE, {0, 0xCAFEBABE, 0}},          // whole word
      {{0xAAAAAAAA, 0, 0}, 8, 8, 0x1FF, {0xAAFFAAAA, 0, 0}},                 // aligned byte
      {{0xAAAAAAAA, 0, 0}, 24, 8, 0x00, {0xAAAAAA00, 0, 0}},
      {{0, 0xAAAAAAAA, 0}, 48, 16, 0x1234, {0, 0xAAAA1234, 0}},              // aligned half
      {{0, 0, 0xFFFFFFFF}, 64, 16, 0, {0, 0, 0x0000FFFF}},
      {{0, 0, 0}, 12, 16, 0xFFFF, {0x000FFFF0, 0, 0}},                       // unaligned half
      {{0, 0, 0}, 4, 8, 0xAB, {0x0AB00000, 0, 0}},                           // unaligned byte
      {{0x00000000, 0, 0}, 1, 31, 0x7FFFFFFF, {0x7FFFFFFF, 0, 0}},
      {{0xFFFFFFFF, 0, 0}, 31, 1, 0, {0xFFFFFFFE, 0, 0}},
  };
  for (const PutCase &c : cases) {
    std::array<uint32_t, 3> words{c.before[0], c.before[1], c.before[2]};
    EXPECT_EQ(CallPutBits(words.data(), c.offset, c.width, c.value), 1u) << "ebx or esi changed";
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(words[i], c.after[i]) << "offset " << c.offset << " width " << c.width << " word " << i;
  }
}

struct GetCase { uint32_t words[2]; uint32_t offset, width, result; };

TEST(BitFields, GetTable) {
  // In the last row offset 44 is bit 12 of word 1: the twenty low bits 0xDBEEF of 0xDEADBEEF move
  // to the top, giving 0xDBEEF000.
  const GetCase cases[] = {
      {{0x12345678, 0}, 8, 8, 0x34000000},
      {{0x12345678, 0}, 0, 32, 0x12345678},
      {{0x12345678, 0}, 0, 4, 0x10000000},
      {{0x12345678, 0}, 28, 4, 0x80000000},
      {{0, 0x80000001}, 32, 1, 0x80000000},
      {{0, 0x80000001}, 63, 1, 0x80000000},
      {{0xFFFFFFFF, 0}, 3, 5, 0xF8000000},
      {{0, 0xDEADBEEF}, 44, 20, 0xDBEEF000},
  };
  for (const GetCase &c : cases)
    EXPECT_EQ(CallGetBits(c.words, c.offset, c.width), c.result) << "offset " << c.offset << " width " << c.width;
}

// Every place and width inside a word, over patterned words: a store changes only the field,
// and a load gives back what was stored.
TEST(BitFields, EveryFieldAgreesWithTheModel) {
  // Two words, 528 pairs of place and width, four patterns and four values make 16896
  // combinations. The bound r + width <= 32 keeps the field within one word, which is the only
  // kind tested here.
  const uint32_t patterns[] = {0, 0xFFFFFFFF, 0xA5C3961E, 0x0F0F0F0F};
  const uint32_t values[] = {0xFFFFFFFF, 0, 0x5A5A5A5A, 0x13579BDF};
  for (uint32_t word = 0; word < 2; ++word)
    for (uint32_t r = 0; r < 32; ++r)
      for (uint32_t width = 1; r + width <= 32; ++width)
        for (uint32_t p : patterns)
          for (uint32_t v : values) {
            // The neighbours get other contents than the word under test, so a store that hits the
            // wrong word changes something visible.
            uint32_t actual[3] = {p, ~p, p ^ 0x55555555};
            uint32_t expected[3] = {p, ~p, p ^ 0x55555555};
            uint32_t offset = 32 * word + r;
            CallPutBits(actual, offset, width, v);
            ModelPut(expected, offset, width, v);
            ASSERT_EQ(0, std::memcmp(actual, expected, sizeof actual))
                << "offset " << offset << " width " << width << " pattern " << p << " value " << v;
            ASSERT_EQ(CallGetBits(actual, offset, width), ModelGet(expected, offset, width))
                << "offset " << offset << " width " << width;
          }
}

// A clone is its master byte for byte, but for each return: ret and four int3 in the master, a
// 5-byte jump in the clone.
TEST(BitFields, ClonesMatchTheirMasters) {
  struct Region { const uint8_t *master, *end, *clone; };
  const Region regions[] = {
      {reinterpret_cast<const uint8_t *>(&RTSPutBits), reinterpret_cast<const uint8_t *>(RTSPutBitsEnd),
       reinterpret_cast<const uint8_t *>(&CLONE_RTSPutBits)},
      {reinterpret_cast<const uint8_t *>(&RTSGetBits), reinterpret_cast<const uint8_t *>(RTSGetBitsAddressEnd),
       reinterpret_cast<const uint8_t *>(&CLONE_RTSGetBits)},
  };
  for (const Region &r : regions) {
    ASSERT_LT(r.master, r.end);
    size_t length = r.end - r.master;
    int exits = 0;
    for (size_t d = 0; d < length; ++d) {
      // 0xC3 can also occur inside an instruction, so it counts as a return only when four int3
      // bytes follow. The length test comes first and keeps the comparison inside the region.
      if (r.master[d] == 0xC3 && d + 5 <= length && std::memcmp(r.master + d + 1, "\xCC\xCC\xCC\xCC", 4) == 0) {
        // 0xE9 is the jump with a 32-bit displacement. The displacement belongs to the clone and
        // has no counterpart in the master, so it is not compared.
        EXPECT_EQ(r.clone[d], 0xE9) << "offset " << d;
        // Together with the loop's own increment this steps over the five bytes of the exit.
        d += 4;
        ++exits;
        continue;
      }
      ASSERT_EQ(r.master[d], r.clone[d]) << "offset " << d;
    }
    if (r.master == reinterpret_cast<const uint8_t *>(&RTSPutBits)) EXPECT_EQ(exits, 4);
  }
}

// floor(ticks x factor / 2^32) modulo 2^64, from the definition.
uint64_t Scale(uint64_t ticks, uint32_t factor) {
  // Splitting the ticks keeps both products within 64 bits, and only the low one has a fraction to
  // drop. With factor 1431655, 3000 ticks give 4294965000, just under 2^32, and so 0; 3001 ticks
  // give 1.
  uint64_t high = (ticks >> 32) * factor;
  uint64_t low = (ticks & 0xFFFFFFFFu) * factor;
  return high + (low >> 32);
}

// A realistic factor is 2^32 divided by the ticks per unit, rounded down: 2^32 / 3000 gives
// 1431655. The other entries are the extremes and a half.
const uint32_t kFactors[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 1431655u /* 3000 MHz, us */,
                             1431655765u /* 3000 MHz, ns */, 4294967u /* 1000 MHz, us */};

TEST(Clocks, MicrosecondsLieBetweenTheStampsAround) {
  uint32_t saved = gTicksToMicroseconds;
  for (uint32_t f : kFactors) {
    gTicksToMicroseconds = f;
    // The exact reading cannot be known, but scaling preserves order, so the result must lie
    // between the scaled stamps taken before and after the call.
    uint64_t before = ReadStamp();
    uint64_t us = CallClockInuS();
    uint64_t after = ReadStamp();
    EXPECT_LE(Scale(before, f), us) << "factor " << f;
    EXPECT_GE(Scale(after, f), us) << "factor " << f;
  }
  gTicksToMicroseconds = saved;
}

TEST(Clocks, NanosecondsAreABiasedDoubleSinceTheRunStart) {
  uint32_t savedFactor = gTicksToNanoseconds;
  uint64_t savedStart = gRunStartTime;
  const uint64_t ages[] = {0, 1000, 1ull << 32, 1ull << 40};
  for (uint32_t f : kFactors)
    for (uint64_t age : ages) {
      // The start is set back from this stamp, so the elapsed ticks are at least the chosen age.
      // An age of 2^32 or more brings in the high half of the multiplication.
      uint64_t before = ReadStamp();
      gTicksToNanoseconds = f;
      gRunStartTime = before - age;
      uint64_t bits = CallClockInnS();
      uint64_t after = ReadStamp();
      double biased;
      std::memcpy(&biased, &bits, sizeof biased);
      // The bias is 2^52. From there to 2^53 neighbouring doubles are exactly 1 apart, so the
      // nanosecond count sits in the fraction bits and the subtraction below is exact.
      ASSERT_GE(biased, 4503599627370496.0);
      uint64_t ns = static_cast<uint64_t>(biased - 4503599627370496.0);
      EXPECT_LE(Scale(before - gRunStartTime, f), ns) << "factor " << f << " age " << age;
      EXPECT_GE(Scale(after - gRunStartTime, f), ns) << "factor " << f << " age " << age;
    }
  gTicksToNanoseconds = savedFactor;
  gRunStartTime = savedStart;
}

TEST(Random, NaturalFromStateOne) {
  uint32_t saved = gStealRandomState;
  gStealRandomState = 1;
  // By hand: 1 ^ (1 << 13) is 0x2001, the shift right by 17 adds nothing, and 0x2001 ^ (0x2001 <<
  // 5) is 0x42021. The result is also the new state.
  EXPECT_EQ(CallRandomNatural(), 0x42021u);
  EXPECT_EQ(gStealRandomState, 0x42021u);
  gStealRandomState = saved;
}

TEST(Random, NaturalSequenceFollowsTheShifts) {
  uint32_t saved = gStealRandomState;
  const uint32_t seeds[] = {0x92D68CA2u, 0x80000000u, 0xFFFFFFFFu};
  // The loop variable is a copy of the seed and doubles as the expected state. Zero is not among
  // the seeds because these shifts would keep it at zero for good.
  for (uint32_t x : seeds) {
    gStealRandomState = x;
    for (int i = 0; i < 64; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      ASSERT_EQ(CallRandomNatural(), x) << "draw " << i;
    }
  }
  gStealRandomState = saved;
}

// Many draws in a row: a value left on the x87 stack would spoil the ninth result.
TEST(Random, FloatsAreTheLowFractionBitsOfTheState) {
  uint64_t saved = gRandomFloatState;
  const uint64_t seeds[] = {0x0139408DCBBF7A44ull, 1, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull};
  for (uint64_t x : seeds) {
    gRandomFloatState = x;
    for (int i = 0; i < 40; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      uint64_t bits = CallRandomFloat();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      ASSERT_EQ(gRandomFloatState, x);
      // Dividing the low 52 bits by 2^52 gives a value from 0 up to but not including 1. Both
      // steps are exact, so plain equality is right. Starting from 1, the first state is
      // 0x40822041.
      ASSERT_EQ(value, static_cast<double>(x & ((1ull << 52) - 1)) / 4503599627370496.0) << "draw " << i;
      ASSERT_GE(value, 0.0);
      ASSERT_LT(value, 1.0);
    }
  }
  gRandomFloatState = saved;
}

TEST(Workers, CountIsTheWorkerCount) {
  uint32_t saved = gWorkerCount;
  // The count is read anew on each call, so a changed global must show at once. The saved value is
  // put back afterwards because other tests share it.
  for (uint32_t n : {1u, 7u, 32u}) {
    gWorkerCount = n;
    EXPECT_EQ(CallNCPUs(), n);
  }
  gWorkerCount = saved;
}

}  // namespace
