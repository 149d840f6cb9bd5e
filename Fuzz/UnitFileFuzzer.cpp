// systemd unit files, as the startup items read them, and the unit list systemctl prints.
#include "FuzzSupport.hpp"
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
    (void)unit.values("Service", "ExecStart");
    (void)unit.value("Service", "Restart");
    (void)unit.list("Install", "WantedBy");
    (void)UnitFile::execProgram(text);
    (void)LaunchControl::parseUnitFiles(text);
    (void)LaunchControl::parseDisabled(text);
    return 0;
}
