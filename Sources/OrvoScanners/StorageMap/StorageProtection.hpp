#pragma once
// The rules that keep places of a storage map from being ticked: the system's
// folders, the tops of disks, the home and its own folders, other users' files.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Which places of a map may not be ticked, and why. The macOS places keep their
// rules; the Linux places stand beside them: /home like /Users, every mount
// point but "/" like a disk under /Volumes, the XDG user folders like the home's
// standard folders.
struct StorageProtection {
    std::string home;                     // real path of the user's home folder
    std::vector<std::string> userFolders; // real paths of the XDG user folders
    std::vector<std::string> mountPoints; // mount points; the scanner fills them in when a scan starts

    // `home` is taken through its real path.
    StorageProtection(const URL& home, std::vector<std::string> userFolders, std::vector<std::string> mountPoints);

    // The protection text for the entry at `path` (a standard path), or none.
    std::optional<std::string_view> reason(std::string_view path, bool isScopeRoot) const;
    // What the scan gives a node below the root: its own reason, else the text
    // of a parent protected as another user's files (the only rule that passes
    // down), else none.
    std::optional<std::string_view> inherited(std::string_view path,
                                              std::optional<std::string_view> parentProtection) const;
    // False when no entry directly inside `folder` can have a reason of its own,
    // so that a scan need not ask for each one.
    bool mayProtectInside(std::string_view folder) const;

    // A node keeps its protection as a one-byte code: 0 for none, else the
    // place of its text among the texts reason() gives.
    static uint8_t code(std::optional<std::string_view> text);
    // The text of a code; none for 0 and for a code no text has.
    static std::optional<std::string_view> text(uint8_t code);
    // The code of the one rule that passes down to everything inside.
    static constexpr uint8_t otherUserCode = 7;

    friend bool operator==(const StorageProtection&, const StorageProtection&) = default;
};

} // namespace orvo
