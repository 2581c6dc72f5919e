// x87 control-word guard for gauge arithmetic.
//
// The host may leave the FPU in any precision and rounding mode (renderers of this era commonly
// run it at 24-bit precision). Routines that promise IEEE double results wrap their arithmetic in
// a DoublePrecision scope: it selects 53-bit precision with round-to-nearest and gives the host's
// control word back on every return path.
#pragma once

#include "records.h"

// The two steps both scopes below take on a value; each written once.
namespace fpu_rounding {

// `x` stored to a double and loaded back: rounded once, under the control word in force, to a
// double's precision and exponent range (a volatile asm also keeps it before any later fldcw).
inline double StoreAsDouble(double x) {
  double slot;
  asm volatile("fstpl %1\n\tfldl %1" : "+t"(x), "=m"(slot));
  return x;
}

// `x` truncated toward zero to a whole number, exact for every magnitude: frndint under `chop`
// (a control word with rounding toward zero), then `restore` is loaded again.
inline double TruncateUnder(double x, const u16& chop, const u16& restore) {
  asm volatile("fldcw %1\n\tfrndint\n\tfldcw %2" : "+t"(x) : "m"(chop), "m"(restore));
  return x;
}

}  // namespace fpu_rounding

class DoublePrecision {
 public:
  DoublePrecision() {
    asm volatile("fnstcw %0" : "=m"(host_));
    nearest_ = static_cast<u16>((host_ & ~0x0F00u) | 0x0200u);  // 53-bit mantissa, round to nearest
    asm volatile("fldcw %0" : : "m"(nearest_) : "memory");
  }
  ~DoublePrecision() { asm volatile("fldcw %0" : : "m"(host_) : "memory"); }
  DoublePrecision(const DoublePrecision&) = delete;
  DoublePrecision& operator=(const DoublePrecision&) = delete;

  // Makes `x` a result of this scope: stored to a double and loaded back, so it leaves with a
  // double's exponent range, rounded here and not again under the host's rounding when the
  // caller stores it (a volatile asm also orders it before the control word is given back).
  double Keep(double x) const { return fpu_rounding::StoreAsDouble(x); }

  // x truncated toward zero to a whole number, exact for every magnitude (frndint in chop mode).
  double Truncate(double x) const {
    const u16 chop = static_cast<u16>(nearest_ | 0x0C00u);
    return fpu_rounding::TruncateUnder(x, chop, nearest_);
  }

  // x truncated toward zero to a 32-bit integer (the value must lie in range).
  s32 TruncateToInt(double x) const {
    const u16 chop = static_cast<u16>(nearest_ | 0x0C00u);
    s32 n;
    asm volatile("fldcw %2\n\tfistpl %0\n\tfldcw %3" : "=m"(n) : "t"(x), "m"(chop), "m"(nearest_) : "st");
    return n;
  }

 private:
  u16 host_;
  u16 nearest_;
};

// For arithmetic that starts by scaling a double by short constants (at most 11 significant
// bits), with IEEE double results down to the subnormals. The scope selects 64-bit precision,
// where such a product is exact, and Round() stores it to a double: one rounding, as IEEE
// double arithmetic does it, also where the x87's wider exponent range would otherwise keep a
// subnormal result unrounded. Arithmetic on two full doubles goes to 53-bit precision first
// (Nearest()). The host's control word comes back on every return path.
class ExactScaling {
 public:
  ExactScaling() {
    asm volatile("fnstcw %0" : "=m"(host_));
    wide_ = static_cast<u16>((host_ & ~0x0F00u) | 0x0300u);  // 64-bit mantissa, round to nearest
    asm volatile("fldcw %0" : : "m"(wide_) : "memory");
  }
  ~ExactScaling() { asm volatile("fldcw %0" : : "m"(host_) : "memory"); }
  ExactScaling(const ExactScaling&) = delete;
  ExactScaling& operator=(const ExactScaling&) = delete;

  // x rounded to a double by a store and a reload; the result of the scope leaves this way.
  double Round(double x) const { return fpu_rounding::StoreAsDouble(x); }

  // From here on, 53-bit precision with rounding to nearest: IEEE double arithmetic for
  // operands and results in the normal range.
  void Nearest() {
    nearest_ = static_cast<u16>(wide_ & ~0x0100u);
    chop_ = static_cast<u16>(nearest_ | 0x0C00u);
    asm volatile("fldcw %0" : : "m"(nearest_) : "memory");
  }

  // After Nearest(): x truncated toward zero to a whole number, exact for every magnitude.
  double Truncate(double x) const { return fpu_rounding::TruncateUnder(x, chop_, nearest_); }

 private:
  u16 host_;
  u16 wide_;
  u16 nearest_;  // set by Nearest()
  u16 chop_;     // set by Nearest()
};
