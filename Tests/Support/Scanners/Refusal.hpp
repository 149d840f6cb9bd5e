#pragma once
// What a change through a LaunchControl is refused with, for the tests of the
// changes and of the tools that make them.

#include "OrvoScanners/Startup/LaunchControl.hpp"

#include <functional>
#include <string>

namespace orvo::test {

// The description `change` was refused with; "(not refused)" when it went through.
inline std::string refusal(const std::function<void()>& change) {
    try {
        change();
    } catch (const LaunchControl::Refused& refused) {
        return refused.errorDescription.value_or("(no description)");
    }
    return "(not refused)";
}

} // namespace orvo::test
