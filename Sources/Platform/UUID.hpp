#pragma once
// Identities of stored records: 128-bit UUIDs written as 36 characters of
// upper-case hexadecimal in 8-4-4-4-12 groups.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identity.
    static UUID random();
    // 8-4-4-4-12 hexadecimal groups in either letter case; anything else is absent.
    static std::optional<UUID> fromString(std::string_view text);
    // Upper-case 36-character text.
    std::string uuidString() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;
};

} // namespace orvo

template <>
struct std::hash<orvo::UUID> {
    std::size_t operator()(const orvo::UUID& id) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
    }
};
