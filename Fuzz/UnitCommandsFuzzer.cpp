// A service's commands as the startup items and the security check read them:
// the input is the text of its Exec lines and settings, written into a unit
// whose every Exec key, Environment=, EnvironmentFile= and WorkingDirectory=
// carry it, so that variables, lists, settings and folders are changed again
// and again in one reading. Whatever the lines say, the reading ends with
// what it could tell, within its bounds.
#include "FuzzSupport.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"

#include <string>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    // The input's first line is the settings, the rest the commands, one a line.
    const std::size_t split = std::min(text.find('\n'), text.size());
    const std::string_view settings = text.substr(0, split);
    const std::string_view commands = split < text.size() ? text.substr(split + 1) : std::string_view();
    std::string unit = "[Service]\nEnvironment=" + std::string(settings) + "\n";
    for (const char* key : {"ExecStartPre", "ExecStart", "ExecStop"}) {
        for (std::size_t at = 0; at < commands.size();) {
            const std::size_t end = std::min(commands.find('\n', at), commands.size());
            unit += std::string(key) + "=" + std::string(commands.substr(at, end - at)) + "\n";
            at = end + 1;
        }
    }
    const auto home = fuzz::sandbox() / "home";
    fuzz::makeUnlookableScripts();
    fuzz::writeFile("home/env", settings);
    const auto plain = fuzz::writeFile("home/.config/systemd/user/plain.service", unit);
    (void)jobCommand(plain, home);
    const auto placed = fuzz::writeFile("home/.config/systemd/user/placed.service",
                                        unit + "WorkingDirectory=-~/loop\nEnvironmentFile=-%h/env\n");
    (void)jobCommand(placed, home);
    return 0;
}
