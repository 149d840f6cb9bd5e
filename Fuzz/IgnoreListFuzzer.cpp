// The ignore list as read at start and as imported from a file the user picks.
#include "FuzzSupport.hpp"
#include "OrvoCore/Scan/IgnoreList.hpp"
#include "Platform/Errors.hpp"

#include <unistd.h>

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The input is written as the list file itself, so the constructor reads it as the list read
    // at start.
    const auto file = fuzz::writeFile("ignore/IgnoreList.json", fuzz::text(data, size));
    // A UserError from reading or matching ends only this part; the import below still runs.
    try {
        IgnoreList list(file);
        const IgnoreMatcher matcher = list.matcher("junk");
        // The junk matcher is asked about the root, a nested Build path, a temporary folder and a
        // shallow Build path.
        for (const char* path : {"/", "/home/a/Build/x", "/tmp", "/a/Build"}) (void)matcher.match(URL(path));
    } catch (const UserError&) {
    }
    // The target is deleted first, so each run's import starts without a file left by an earlier
    // run.
    const auto target = fuzz::sandbox() / "ignore/target.json";
    ::unlink(target.c_str());
    try {
        // The fuzzed file is taken in as an import, the path for a file the user picks.
        IgnoreList imported(target);
        imported.importEntries(file);
        (void)imported.matcher("largeOld").match(URL("/home/a/x.app"));
    } catch (const UserError&) {
    }
    return 0;
}
