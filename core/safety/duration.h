// Short display texts for lengths of time: whole hours and minutes.
//
//   Duration::short_(5400)   // -> "1h 30m"
//   Duration::short_(59.9)   // -> "0m"
//   Duration::short_(7200)   // -> "2h"
//
// (`short` is a C++ keyword, hence the trailing underscore.)
#pragma once

#include <string>

namespace quorel::Duration {

// Minutes = seconds / 60 rounded towards zero; up to 59 minutes "<m>m", otherwise "<h>h" or
// "<h>h <r>m" (r the minutes beyond the whole hours). Negative lengths keep their sign in the
// minutes form ("-5m", "-90m"). A length that cannot be counted in signed 64-bit minutes
// saturates: NaN counts as 0 minutes ("0m"), +infinity and anything beyond INT64_MAX minutes
// as INT64_MAX minutes ("153722867280912930h 7m"), -infinity and anything below INT64_MIN
// minutes as INT64_MIN minutes. Never fails; allocates the result only.
std::string short_(double seconds);

}  // namespace quorel::Duration
