// The kernel's mount table (/proc/self/mountinfo).
#include "FuzzSupport.hpp"
#include "Platform/MountTable.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    (void)orvo::platform::parseMountInfo(orvo::fuzz::text(data, size));
    return 0;
}
