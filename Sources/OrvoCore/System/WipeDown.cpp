#include "OrvoCore/System/WipeDown.hpp"

#include <algorithm>

namespace orvo {

double HoldToExit::progress(Date now) const {
    if (!heldSince) return 0;
    const double ratio = now.secondsSince(*heldSince) / holdSeconds;
    // NaN fails both comparisons and so lands on 0 as well.
    if (!(ratio > 0)) return 0;
    return std::min(ratio, 1.0);
}

bool HoldToExit::shouldExit(Date now) const {
    if (!heldSince) return false;
    return now.secondsSince(*heldSince) / holdSeconds >= 1;
}

double WipeDownLimit::remaining(Date now) const { return std::max(limit - now.secondsSince(startedAt), 0.0); }

} // namespace orvo
