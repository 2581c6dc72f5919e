// EngineNeedleValue: the update callback of both needles.
//
// Scales the host variable by 25/4096 then by 24 (in that order), gives 0 for negative values
// and NaN, passes values up to the wrap limit L through, and folds larger values back into
// 0 .. L (x modulo L, through the reciprocal R), all in IEEE double precision whatever the host
// left in the x87 control word, subnormal values included.
#include "engine_needles.h"
#include "fpu.h"

double GAUGE_CALL EngineNeedleValue(HostVariable* variable) {
  ExactScaling fpu;
  const double limit = needleWrap.limit;
  // Both scalings are exact at 64-bit precision; each store rounds its product once.
  const double x = fpu.Round(fpu.Round(variable->value * 0.006103515625) * 24.0);
  if (!(x >= 0.0)) return fpu.Round(0.0);  // negative or not a number
  if (x <= limit) return fpu.Round(x);
  fpu.Nearest();
  const double y = x * needleWrap.reciprocal;
  // The whole part is taken in floating point, so any magnitude folds exactly; an infinite
  // value has no remainder and falls back to 0 like a value that is not a number. The fraction
  // is 0 or at least one unit in the last place of y (y > 1), so fraction * L is 0 or a normal
  // number rounded to 53 bits here: a double already, which no store can change.
  const double fraction = y - fpu.Truncate(y);
  return fraction == fraction ? fraction * limit : 0.0;
}
