#pragma once
// The helper program's start-up: it checks that it runs as root and that the
// client policy can be trusted, makes the one service over the real root, binds
// its socket and serves until it is stopped.
//
// The shipped program reads no arguments, no environment and no setting: every
// place is fixed (Settings' defaults). Tests change the settings to run the
// start-up against a policy file of their own; nothing else does.

#include "OrvoCore/Helper/HelperPlaces.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace orvo::HelperProgram {

inline constexpr std::string_view notRoot = "OrvoHelper runs only under systemd as root";

struct Settings {
    std::function<uid_t()> realUserID = [] { return ::getuid(); };
    std::filesystem::path policy{HelperPlaces::clientPolicy};
    uid_t policyOwner = 0;
    std::filesystem::path socket{HelperPlaces::socket};
    int errorOutput = STDERR_FILENO;
};

// Runs the helper; the program's exit status. A refusal writes one line to the
// error output and gives 1 before anything listens; serving never ends unless
// the listener fails, which the diagnostic log tells and which gives 0.
int run(const Settings& settings = {});

} // namespace orvo::HelperProgram
