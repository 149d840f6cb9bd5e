#pragma once
// The two ways the wipe-down mode ends, free of any window or event code: the
// hold-to-exit key and the time limit. Every question takes the present time as
// an argument; nothing here reads a clock.

#include "Platform/Date.hpp"

#include <array>
#include <optional>

namespace orvo {

struct HoldToExit {
    double holdSeconds = 2.0;
    std::optional<Date> heldSince; // absent while the key is up

    explicit HoldToExit(double holdSeconds) : holdSeconds(holdSeconds) {}

    // A key that repeats while held does not restart the hold.
    void keyDown(Date now) {
        if (!heldSince) heldSince = now;
    }
    void keyUp() { heldSince.reset(); }

    // 0 to 1: how much of the hold is done. A clock set back gives 0.
    double progress(Date now) const;
    bool shouldExit(Date now) const;

    friend bool operator==(const HoldToExit&, const HoldToExit&) = default;
};

struct WipeDownLimit {
    Date startedAt;
    double limit = 0; // seconds

    WipeDownLimit(Date startedAt, int minutes) : startedAt(startedAt), limit(minutes * 60.0) {}

    bool expired(Date now) const { return now.secondsSince(startedAt) >= limit; }
    // Seconds left, never below 0.
    double remaining(Date now) const;

    friend bool operator==(const WipeDownLimit&, const WipeDownLimit&) = default;
};

} // namespace orvo
