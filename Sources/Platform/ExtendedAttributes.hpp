#pragma once
// Extended attributes of one file-system object, read without following a link.

#include <optional>
#include <string>

namespace orvo::platform {

// The value of attribute `name` ("user.xdg.origin.url") of the object at `path`
// itself (a link's own attributes, never its target's); absent when it has none,
// the value is empty, or the file system keeps no such attributes (tmpfs and
// overlay may refuse user attributes).
std::optional<std::string> extendedAttribute(const std::string& path, const std::string& name);

} // namespace orvo::platform
