#pragma once
// What an ignore rule covers.

#include "Platform/EnumNames.hpp"

namespace orvo {

struct IgnoreEntry {
    // The record's fields come with the ignore list.
    enum class Kind { exactPath, folder, app };
};
template <>
struct EnumNames<IgnoreEntry::Kind> {
    static constexpr std::array<std::string_view, 3> names{"exactPath", "folder", "app"};
};

} // namespace orvo
