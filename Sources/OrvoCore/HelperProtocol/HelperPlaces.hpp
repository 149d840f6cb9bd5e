#pragma once
// The fixed places the application and the helper program agree on. Neither
// takes them from the environment or a setting: the helper runs as root, and a
// place someone else could name would let them choose what it trusts.

#include <string_view>

namespace orvo::HelperPlaces {

// The helper's socket. Only root can make its folder, so whatever listens here
// was started by root.
inline constexpr std::string_view socket = "/run/orvoclean/helper.sock";
// The running helper's process id, beside its socket, while it serves.
inline constexpr std::string_view pidFile = "/run/orvoclean/helper.pid";
// The user ids the helper serves, one a line; written by the install script
// with the id of the user who approved the set-up.
inline constexpr std::string_view clientPolicy = "/etc/orvoclean/helper-clients";
// Where the install script puts the helper program.
inline constexpr std::string_view installedProgram = "/usr/local/libexec/orvoclean/OrvoHelper";
// The systemd unit that runs the helper.
inline constexpr std::string_view unit = "orvoclean-helper.service";

} // namespace orvo::HelperPlaces
