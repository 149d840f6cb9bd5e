// Update feeds of other apps (appcasts), as a server sends them.
#include "FuzzSupport.hpp"
#include "OrvoScanners/Apps/AppUpdater.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    (void)AppUpdater::parseAppcast(fuzz::text(data, size));
    return 0;
}
