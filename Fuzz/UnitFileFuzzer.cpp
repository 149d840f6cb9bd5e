// systemd unit files, as the startup items read them, and the unit list systemctl prints.
#include "FuzzSupport.hpp"
#include "OrvoScanners/Places/JobCommand.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/UnitFile.hpp"

using namespace orvo;
using platform::UnitFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const UnitFile unit = UnitFile::parse(text);
    for (const auto& section : unit.sections()) (void)unit.hasSection(section);
    for (const auto& start : unit.list("Service", "ExecStart")) {
        (void)UnitFile::execProgram(start);
        (void)UnitFile::execStart(start, fuzz::sandbox());
    }
    // The unit's own variables, as its lines are run with them: within the
    // room one reading of the unit's text has, shared by its lines, as the
    // startup items and the security check give it.
    const auto variables = unit.environment("Service", [](std::string_view value) { return std::string(value); });
    platform::CommandReading reading(fuzz::sandbox());
    reading.given(text.size());
    for (const auto& start : unit.list("Service", "ExecStart"))
        if (auto words = UnitFile::execArguments(start); words && UnitFile::substitutesVariables(start)) {
            bool bounded = false;
            const auto substituted = UnitFile::substituteVariables(*words, variables, reading.room(), {}, &bounded);
            std::size_t made = 0;
            if (substituted)
                for (const auto& word : *substituted) made += word.size() + 1;
            (void)reading.made(bounded ? reading.room() + 1 : made);
        }
    // The text as a service and as a timer beside it, as the startup items
    // and the security check read them: a timer may start itself, the
    // service, or another timer; a line may name scripts that can't be looked at.
    fuzz::makeUnlookableScripts();
    fuzz::writeFile("home/.config/systemd/user/fuzz.service", text);
    fuzz::writeFile("home/.config/systemd/user/fuzz.timer", text);
    const auto home = fuzz::sandbox() / "home";
    (void)jobCommand(home / ".config/systemd/user/fuzz.service", home);
    (void)jobCommand(home / ".config/systemd/user/fuzz.timer", home);
    (void)unit.values("Service", "ExecStart");
    (void)unit.value("Service", "Restart");
    (void)unit.list("Install", "WantedBy");
    (void)UnitFile::execProgram(text);
    (void)LaunchControl::parseUnitFiles(text);
    (void)LaunchControl::parseDisabled(text);
    return 0;
}
