#pragma once
// Facts read from an application bundle's information property list.

#include <filesystem>
#include <optional>
#include <string>

namespace orvo::platform {

// The CFBundleIdentifier of the bundle at `bundle` (from Contents/Info.plist, XML
// or binary); absent when there is no such list or it names no identifier.
std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle);

// The name the bundle gives itself for display: CFBundleDisplayName, else
// CFBundleName; absent when the list names neither.
std::optional<std::string> bundleDisplayName(const std::filesystem::path& bundle);

} // namespace orvo::platform
