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

// The text under `key` in the bundle's information list; absent when there is no
// such list, the key is missing or its value is no text.
std::optional<std::string> bundleInfoText(const std::filesystem::path& bundle, const char* key);

// The running program's own bundle: the innermost ".app" folder around its
// executable (as the system resolved it) that holds Contents/Info.plist. A
// program run from a build tree has none.
std::optional<std::filesystem::path> mainBundlePath();

// The text under `key` in the running program's own bundle; absent without one.
std::optional<std::string> mainBundleInfoText(const char* key);

} // namespace orvo::platform
