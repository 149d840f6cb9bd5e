// A quarantine record (the saved permission modes) as a restore reads it. The
// restore really changes modes, so the item sits deep in the sandbox with a
// sentinel beside it at every level: a mode changed outside the item stops the
// run as a crash would.
#include "FuzzSupport.hpp"
#include "OrvoCore/Removal/Quarantine.hpp"
#include "Platform/Errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {
const char* const levels[] = {"q", "a", "b", "c", "d"};

fs::path level(std::size_t depth) {
    fs::path path = fuzz::sandbox();
    for (std::size_t i = 0; i <= depth; ++i) path /= levels[i];
    return path;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void expectMode(const fs::path& path, mode_t mode) {
    if (modeOf(path) == mode) return;
    std::fprintf(stderr, "mode of %s changed from %o to %o\n", path.c_str(), unsigned(mode), unsigned(modeOf(path)));
    std::abort();
}

void makeItem(const fs::path& item) {
    fs::create_directories(item / "sub");
    fuzz::writeFile(fs::relative(item / "in.txt", fuzz::sandbox()), "i");
    fuzz::writeFile(fs::relative(item / "sub/x", fuzz::sandbox()), "x");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::size_t deepest = std::size(levels) - 1;
    for (std::size_t i = 0; i <= deepest; ++i) {
        fs::create_directories(level(i));
        ::chmod(level(i).c_str(), 0700);
        fuzz::writeFile(fs::relative(level(i) / "victim", fuzz::sandbox()), "v");
        ::chmod((level(i) / "victim").c_str(), 0600);
    }
    const fs::path stamp = level(deepest) / "stamp";
    const fs::path back = level(deepest) / "back";
    std::error_code ec;
    fs::remove_all(stamp, ec);
    fs::remove_all(back, ec);
    makeItem(stamp / "Box");
    fs::create_directories(back);
    ::chmod(back.c_str(), 0700);
    fuzz::writeFile(fs::relative(stamp / "permissions.json", fuzz::sandbox()), fuzz::text(data, size));

    try {
        Quarantine::restore(stamp / "Box", back / "Box");
    } catch (const UserError&) {
    }

    for (std::size_t i = 0; i <= deepest; ++i) {
        expectMode(level(i), 0700);
        expectMode(level(i) / "victim", 0600);
    }
    expectMode(back, 0700);
    // Whatever modes the record gave the item, it can be removed again.
    for (const char* inside : {"", "sub"}) ::chmod((back / "Box" / inside).c_str(), 0700);
    return 0;
}
