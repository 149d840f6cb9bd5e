#include "Platform/ExtendedAttributes.hpp"

#include <sys/xattr.h>

namespace orvo::platform {

std::optional<std::string> extendedAttribute(const std::string& path, const std::string& name) {
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    // The value may have changed between the calls; a larger one fails with ERANGE.
    const ssize_t read = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(read));
    return value;
}

} // namespace orvo::platform
