#pragma once
// Who owns a file, and who we are. Whether an item is the user's own decides
// whether it may be changed; tests run as root, where "owned by root" and "owned
// by us" are the same, so the question goes through this injectable layer.

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace orvo::platform {

struct FileOwnership {
    // The owner of the object at a path (a link itself, not its target); absent
    // when it cannot be read.
    std::function<std::optional<uid_t>(const std::filesystem::path&)> owner;
    // The real user id of this process.
    std::function<uid_t()> currentUser;

    // True when the object exists and belongs to the current user.
    bool isOwnedByCurrentUser(const std::filesystem::path& path) const {
        auto uid = owner(path);
        return uid && *uid == currentUser();
    }

    static const FileOwnership& live();
};

} // namespace orvo::platform
