// The desktop's record of recently used files.
#include "FuzzSupport.hpp"
#include "OrvoCore/Services/RecentlyUsed.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto file = fuzz::writeFile("recently-used.xbel", fuzz::text(data, size));
    // read returns a lookup called with a URL, asked here about a document path, a temporary path
    // and the root.
    auto lastUsed = RecentlyUsed::read(file);
    for (const char* path : {"/home/a/report.pdf", "/tmp/x", "/"}) (void)lastUsed(URL(path));
    return 0;
}
