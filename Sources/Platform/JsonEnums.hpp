#pragma once
// JSON coding of enumerations whose raw value is the case name (EnumNames): each
// is one JSON string holding its raw value, and decoding accepts exactly those
// names. Include from .cpp files only, like Platform/Json.hpp.

#include "Platform/EnumNames.hpp"
#include "Platform/Json.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace orvo {

template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires { EnumNames<E>::names; };

} // namespace orvo

namespace nlohmann {

template <class E>
struct adl_serializer<E, std::enable_if_t<orvo::HasEnumNames<E>>> {
    static void to_json(json& j, E value) { j = std::string(orvo::rawValue(value)); }

    // Anything but a string holding one of the names exactly (no trimming, letter
    // case counts) fails with std::invalid_argument. The message never holds the
    // value: it may be anything from a file, of any size and depth.
    static void from_json(const json& j, E& value) {
        const auto* text = j.get_ptr<const json::string_t*>();
        auto decoded = text ? orvo::fromRawValue<E>(*text) : std::nullopt;
        if (!decoded) throw std::invalid_argument("not a known raw value");
        value = *decoded;
    }
};

} // namespace nlohmann
