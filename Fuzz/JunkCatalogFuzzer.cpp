// The junk catalog's file format and the questions asked of a decoded catalog.
#include "FuzzSupport.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    std::string why;
    auto catalog = JunkCatalog::fromJSON(text, &why);
    (void)JunkCatalog::looksLikeAppCache(text);
    if (!catalog) return 0;
    for (const char* path : {"/home/a/.cache/x", "/home/a/Library/Caches/com.example.app", "/home/a", "/"})
        (void)catalog->location(path, "/home/a");
    (void)JunkCatalog::fromJSON(catalog->toJSON());
    return 0;
}
