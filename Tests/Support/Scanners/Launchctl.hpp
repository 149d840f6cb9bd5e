#pragma once
// LaunchControl over the original platform's launchctl program, for the tests of
// the launchd rules (run against a fake launchctl). This system has no launchd:
// the application controls startup items through SystemdControl.

#include "OrvoScanners/Startup/LaunchControl.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvo::test {

// The five operations over the launchctl program at `program`, one run per
// operation; changes are allowed only for files directly in `home`'s
// Library/LaunchAgents (the current user's home when absent).
LaunchControl launchctl(std::string program, platform::ProcessRunner runner = platform::ProcessRunner::live(),
                        std::optional<URL> home = std::nullopt);
// Absent when a change to this job file is allowed, else the refusal text: the
// file must lie directly in home + Library/LaunchAgents, compared as standard
// paths (links not resolved).
std::optional<std::string> mayChange(const URL& file, const std::optional<URL>& home = std::nullopt);

} // namespace orvo::test
