// The manifest of an action in the system junk's holding area.
#include "FuzzSupport.hpp"
#include "OrvoHelper/SystemJunk.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (auto manifest = HoldingArea::Manifest::fromJSON(fuzz::text(data, size)))
        if (auto again = manifest->json()) (void)HoldingArea::Manifest::fromJSON(*again);
    return 0;
}
