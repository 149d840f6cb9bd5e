// The desktop's list of the user's standard folders (user-dirs.dirs).
#include "FuzzSupport.hpp"
#include "Platform/UserFolders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    (void)orvo::platform::parseUserFolders(orvo::fuzz::text(data, size), "/home/a");
    return 0;
}
