/*
 * Supplies the live ownership functions, built once on first call: a path's owner read with lstat,
 * and the process's real user id.
 */
#include "Platform/FileOwnership.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace orvo::platform {

const FileOwnership& FileOwnership::live() {
    static const FileOwnership ownership{
        [](const std::filesystem::path& path) -> std::optional<uid_t> {
            struct stat st {};
            // lstat, so a link reports its own owner.
            if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
            return st.st_uid;
        },
        [] { return ::getuid(); },
    };
    return ownership;
}

} // namespace orvo::platform
