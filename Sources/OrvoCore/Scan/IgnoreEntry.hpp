#pragma once
// One of the user's rules for things never to be shown again.

#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/Hashing.hpp"
#include "Platform/UUID.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace orvo {

struct IgnoreEntry {
    enum class Kind { exactPath, folder, app };

    UUID id;
    Kind kind = Kind::exactPath;
    std::string path;                   // resolved through links when the rule was made
    std::optional<std::string> bundleID; // app rules only
    std::optional<std::string> module;   // absent: every tool
    std::string addedFrom;               // a module id, or "settings"
    Date added;                          // whole seconds

    // A new rule for the place at `url`: a fresh id, now to the whole second, the
    // resolved path; app rules read the bundle identifier there (absent when none,
    // which makes the list refuse the rule).
    static IgnoreEntry make(Kind kind, const std::filesystem::path& url, std::optional<std::string> module,
                            std::string addedFrom);

    friend bool operator==(const IgnoreEntry&, const IgnoreEntry&) = default;
};

template <>
struct EnumNames<IgnoreEntry::Kind> {
    static constexpr std::array<std::string_view, 3> names{"exactPath", "folder", "app"};
};

} // namespace orvo

template <>
struct std::hash<orvo::IgnoreEntry> {
    std::size_t operator()(const orvo::IgnoreEntry& e) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, e.id);
        orvo::hashField(seed, static_cast<int>(e.kind));
        orvo::hashField(seed, e.path);
        orvo::hashField(seed, e.bundleID);
        orvo::hashField(seed, e.module);
        orvo::hashField(seed, e.addedFrom);
        orvo::hashField(seed, e.added.secondsSinceReferenceDate);
        return seed;
    }
};
