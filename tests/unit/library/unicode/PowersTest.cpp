// Power routines over tables of values: wrap-around, signs, fractions, overflow to infinity,
// underflow to zero, NaNs and infinities; the x87 stack is empty afterwards and the registers
// the routines keep are kept.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <limits>

#include <cstring>
#include "support/RegisterCall.h"

extern "C" {
void RTSNaturalPower();
void RTSIntegerPower();
void RTSFloatPower();
}

namespace {

// Of the last call: the x87 status word after the routine (its stack must be empty again) and
// whether the registers the routine keeps were kept.
uint32_t gPowerStatusWord;
uint32_t gPowerKept;

constexpr uint32_t kSentinelEcx = 0x13572468, kSentinelEsi = 0x0BADF00D, kSentinelEdi = 0x600DCAFE,
                   kSentinelEbp = 0x5EB05EB0;

RegisterCall PowerCall(void (*routine)()) {
  RegisterCall call{};
  call.routine = reinterpret_cast<const void *>(routine);
  call.ecx = kSentinelEcx;
  call.esi = kSentinelEsi;
  call.edi = kSentinelEdi;
  call.ebp = kSentinelEbp;
  call.flags = kCallEnter | kFpuStatus;
  return call;
}

// base in eax, exponent in ecx; ebx and ebp kept.
uint32_t CallNaturalPower(uint32_t base, uint32_t exponent) {
  RegisterCall call = PowerCall(RTSNaturalPower);
  call.eax = base;
  call.ecx = exponent;
  call.ebx = kSentinelEcx;
  RunRegisterCall(&call);
  gPowerKept = call.ebxOut == kSentinelEcx && call.ebpOut == kSentinelEbp;
  gPowerStatusWord = call.fpuStatus;
  return call.eaxOut;
}

// base in eax, exponent in ecx, the result's bits in edx:eax; all but eax and edx kept.
double CallIntegerPower(int32_t base, int32_t exponent) {
  RegisterCall call = PowerCall(RTSIntegerPower);
  const uint32_t word = kSentinelEcx;   // a word of the caller's above the return address
  call.eax = static_cast<uint32_t>(base);
  call.ecx = static_cast<uint32_t>(exponent);
  call.pushes = &word;
  call.pushCount = 1;
  RunRegisterCall(&call);
  gPowerKept = call.ecxOut == static_cast<uint32_t>(exponent) && call.esiOut == kSentinelEsi &&
               call.ediOut == kSentinelEdi && call.ebpOut == kSentinelEbp;
  gPowerStatusWord = call.fpuStatus;
  const uint64_t bits = (uint64_t{call.edxOut} << 32) | call.eaxOut;
  double result;
  memcpy(&result, &bits, 8);
  return result;
}

// base and exponent pushed (the exponent on top): the result replaces the base and esp ends
// 8 bytes above where it was before the exponent was pushed.
double CallFloatPower(double base, double exponent) {
  RegisterCall call = PowerCall(RTSFloatPower);
  uint32_t stack[64] = {};
  uint32_t b[2], e[2];
  memcpy(b, &base, 8);
  memcpy(e, &exponent, 8);
  const uint32_t pushes[4] = {b[1], b[0], e[1], e[0]};
  call.stackTop = stack + 64;
  call.pushes = pushes;
  call.pushCount = 4;
  RunRegisterCall(&call);
  gPowerKept = call.espOut == reinterpret_cast<uint32_t>(stack + 62) && call.ecxOut == kSentinelEcx &&
               call.esiOut == kSentinelEsi && call.ediOut == kSentinelEdi && call.ebpOut == kSentinelEbp;
  gPowerStatusWord = call.fpuStatus;
  double result;
  memcpy(&result, stack + 62, 8);
  return result;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// TOP of the x87 status word: 0 again when the routine freed what it pushed.
uint32_t StackTop() { return (gPowerStatusWord >> 11) & 7; }

void ExpectSame(double expected, double actual, double tolerance) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else if (std::isinf(expected) || tolerance == 0) {
    EXPECT_EQ(expected, actual);
    EXPECT_EQ(std::signbit(expected), std::signbit(actual));
  } else {
    EXPECT_NEAR(expected, actual, std::fabs(expected) * tolerance);
  }
}

struct NaturalCase { uint32_t base, exponent, result; };
constexpr NaturalCase kNatural[] = {
    {2, 31, 0x80000000u}, {2, 32, 0}, {3, 5, 243}, {0, 1, 0}, {0, 0xFFFFFFFFu, 0},
    {5, 0, 1}, {0xFFFFFFFFu, 0, 1}, {1, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 2, 1},
    {0xFFFFFFFFu, 3, 0xFFFFFFFFu}, {3, 0xFFFFFFFFu, 0xAAAAAAABu}, {10, 9, 1000000000u},
    {10, 10, 1410065408u}, {7, 1, 7}, {65536, 2, 0}, {65535, 2, 0xFFFE0001u},
};

TEST(NaturalPower, WrapsModulo2To32) {
  for (const auto& c : kNatural) {
    EXPECT_EQ(c.result, CallNaturalPower(c.base, c.exponent)) << c.base << "^" << c.exponent;
    EXPECT_TRUE(gPowerKept);
  }
}

struct IntegerCase { int32_t base, exponent; double result, tolerance; };
const IntegerCase kInteger[] = {
    {-2, 3, -8.0, 0}, {-2, 2, 4.0, 0}, {2, -1, 0.5, 0}, {7, 0, 1.0, 0}, {0, 5, 0.0, 0},
    {-7, 0, 1.0, 0}, {1, 0x7FFFFFFF, 1.0, 0}, {-1, 0x7FFFFFFF, -1.0, 0},
    {-1, INT32_MIN, 1.0, 0}, {2, 10, 1024.0, 0}, {3, 2, 9.0, 1e-15}, {-3, -3, -1.0 / 27, 1e-15},
    {10, 308, 1e308, 1e-13}, {10, 309, kInf, 0}, {-10, 309, -kInf, 0}, {-10, 310, kInf, 0},
    {2, -1074, 4.9406564584124654e-324, 0}, {2, -1080, 0.0, 0}, {-2, -1081, -0.0, 0},
    {INT32_MIN, 1, -2147483648.0, 0}, {INT32_MIN, 2, 4611686018427387904.0, 0},
    {2, INT32_MAX, kInf, 0}, {2, INT32_MIN, 0.0, 0},
};

TEST(IntegerPower, SignsFractionsAndRange) {
  for (const auto& c : kInteger) {
    SCOPED_TRACE(testing::Message() << c.base << "^" << c.exponent);
    ExpectSame(c.result, CallIntegerPower(c.base, c.exponent), c.tolerance);
    EXPECT_EQ(0u, StackTop());
    EXPECT_TRUE(gPowerKept);
  }
}

struct FloatCase { double base, exponent, result, tolerance; };
const FloatCase kFloat[] = {
    {-2.0, 3.0, -8.0, 0}, {-2.0, 2.0, 4.0, 0}, {0.0, 2.5, 0.0, 0}, {-0.0, 3.0, 0.0, 0},
    {2.0, 0.5, 1.4142135623730951, 1e-15}, {9.0, 0.5, 3.0, 1e-15}, {2.0, -2.0, 0.25, 0},
    {-2.0, -3.0, -0.125, 0}, {1.5, 0.0, 1.0, 0}, {-1.5, 0.0, 1.0, 0},
    {10.0, 320.0, kInf, 0}, {-10.0, 321.0, -kInf, 0}, {10.0, -400.0, 0.0, 0},
    {2.0, kInf, kInf, 0}, {2.0, -kInf, 0.0, 0}, {0.5, kInf, 0.0, 0}, {kInf, 2.0, kInf, 0},
    {kInf, -1.0, 0.0, 0}, {-kInf, 3.0, -kInf, 0}, {-kInf, 2.0, kInf, 0}, {-2.0, kInf, kInf, 0},
    {kNaN, 1.0, kNaN, 0}, {2.0, kNaN, kNaN, 0}, {0.0, kNaN, kNaN, 0},
    {-2.0, 9007199254740992.0, kInf, 0}, {-0.5, 9007199254740993.0, 0.0, 0},
    {1e-300, 2.0, 0.0, 0}, {1e300, 1.5, kInf, 0}, {2.0, 1023.0, 8.98846567431158e307, 1e-15},
};

TEST(FloatPower, SignsRangeInfinitiesAndNaNs) {
  for (const auto& c : kFloat) {
    SCOPED_TRACE(testing::Message() << c.base << "^" << c.exponent);
    ExpectSame(c.result, CallFloatPower(c.base, c.exponent), c.tolerance);
    EXPECT_EQ(0u, StackTop());
    EXPECT_TRUE(gPowerKept);
  }
}

}  // namespace
