#pragma once
// Who the helper serves: the user ids listed in the client policy, a file only
// root may have written. Whoever can change that file can make the helper hold
// system files and run its commands for them, so the helper starts only when
// the file is beyond the reach of everyone but root.
//
// The file holds one decimal user id a line; blank lines and lines whose first
// character other than blanks is "#" are left out. Anything else is an error,
// not a line to skip: a name where an id belongs is a set-up mistake the user
// must hear about.

#include "Platform/Errors.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvo {

struct ClientPolicy {
    // Why a policy file can't be trusted or read; what() names the file.
    class Refused : public UserError {
    public:
        using UserError::UserError;
    };

    std::set<uid_t> uids;

    bool admits(uid_t uid) const { return uids.contains(uid); }

    // The policy in `text`; `file` only names it in errors. Throws Refused for
    // a line that is not a user id and for a text that names no one.
    static ClientPolicy parse(std::string_view text, const std::filesystem::path& file);

    // Reads the policy at `file`, which must be a regular file (not a link)
    // owned by `owner` and writable by neither its group nor others, of at most
    // 64 KiB, in a folder (not a link) that is owned by `owner` and writable by
    // neither either. Throws Refused otherwise. The helper passes root (0); tests pass
    // themselves.
    static ClientPolicy load(const std::filesystem::path& file, uid_t owner = 0);
};

} // namespace orvo
