// The application's settings file, read at start and rewritten after each change.
#include "FuzzSupport.hpp"
#include "Platform/UserDefaults.hpp"

using namespace orvo;
using platform::UserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto file = fuzz::writeFile("settings/settings.plist", fuzz::text(data, size));
    std::error_code ec;
    std::filesystem::remove(file.string() + ".unreadable", ec);
    {
        auto store = UserDefaults::atFile(file);
        for (const auto& key : store->keys()) {
            (void)store->object(key);
            (void)store->number(key);
            (void)store->string(key);
            (void)store->stringArray(key);
            (void)store->date(key);
        }
        // A change rewrites the whole file; what it writes must read back.
        store->set("fuzz.written", 1);
        if (!store->lastWriteError() && UserDefaults::atFile(file)->integer("fuzz.written") != 1) __builtin_trap();
    }
    return 0;
}
