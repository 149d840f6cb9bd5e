#pragma once
// The helper program's start-up: it checks that it runs as root, that the
// client policy can be trusted and that its data folder (the holding area's)
// is its own, makes the one service over the real root, binds its socket and
// serves until it is stopped. Meanwhile it removes held actions past their
// time, every hour and once at the start.
//
// The shipped program reads no arguments, no environment and no setting: every
// place is fixed (Settings' defaults). Tests change the settings to run the
// start-up against a policy file of their own; nothing else does.

#include "OrvoCore/HelperProtocol/HelperPlaces.hpp"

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
    // The folder the service works under; its data folder is checked there.
    std::filesystem::path root{"/"};
    int errorOutput = STDERR_FILENO;
};

// The data folder (the holding folder's parent) and the holding folder under
// `root`, made when missing (0755 and 0700), must be real folders owned by
// `owner` that no one else may write to: root moves files by paths that run
// through them. The holding folder is made private to `owner` (0700). Throws
// UserError naming what is wrong.
void checkDataFolder(const std::filesystem::path& root, uid_t owner);

// The file the running helper keeps its process id in: "helper.pid" beside its
// socket (HelperPlaces::pidFile for the shipped one).
std::filesystem::path pidFileFor(const std::filesystem::path& socket);

// Runs the helper; the program's exit status. A refusal writes one line to the
// error output and gives 1 before anything listens; serving ends when SIGTERM
// or SIGINT asks it to or the listener fails, which the diagnostic log tells,
// and gives 0. While it serves, its process id is in pidFileFor(socket), so an
// administrator can stop the very process; the socket file and the process id
// file go when it stops.
int run(const Settings& settings = {});

} // namespace orvo::HelperProgram
