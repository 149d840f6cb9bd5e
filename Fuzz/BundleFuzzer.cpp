// An application bundle's information property list.
#include "FuzzSupport.hpp"
#include "Platform/Bundle.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The input becomes the Info.plist of a bundle in the sandbox, and both readers below then
    // open that bundle by its folder path.
    fuzz::writeFile("Tool.app/Contents/Info.plist", fuzz::text(data, size));
    const auto bundle = fuzz::sandbox() / "Tool.app";
    (void)platform::bundleIdentifier(bundle);
    (void)platform::bundleDisplayName(bundle);
    return 0;
}
