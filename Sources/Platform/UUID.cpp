/*
 * Makes, parses and prints 16-byte UUIDs; fromString accepts either case of hex digits and
 * toString always gives upper case.
 */
#include "Platform/UUID.hpp"

#include <uuid/uuid.h>

namespace orvo {

UUID UUID::random() {
    UUID id;
    uuid_generate_random(id.bytes.data());
    return id;
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    // 36 characters are 32 hex digits and the four dashes checked below.
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t at = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        // An even digit sets the high nibble and the next one ORs in the low, so "3f" becomes
        // 0x30, then 0x3F.
        id.bytes[at / 2] = static_cast<std::uint8_t>(at % 2 == 0 ? v << 4 : id.bytes[at / 2] | v);
        ++at;
    }
    return id;
}

std::string UUID::uuidString() const {
    char text[37];
    uuid_unparse_upper(bytes.data(), text);
    // The 37th byte holds the terminating NUL written by uuid_unparse_upper.
    return std::string(text, 36);
}

} // namespace orvo
