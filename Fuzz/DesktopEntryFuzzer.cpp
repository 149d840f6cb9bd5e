// A desktop program's entry, as read for the name it is shown under.
#include "FuzzSupport.hpp"
#include "Platform/InstalledApps.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::writeFile("applications/org.example.Tool.desktop", fuzz::text(data, size));
    platform::ApplicationFolders folders;
    folders.desktopEntryFolders = {fuzz::sandbox() / "applications"};
    (void)platform::desktopEntryName("org.example.Tool", folders);
    return 0;
}
