#pragma once
// Raw text values of enumerations whose raw value is the case name.
// An enumeration opts in by specialising EnumNames with its names in
// declaration order (the enumerators must be 0, 1, 2, ... in that order).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvo {

template <class E>
struct EnumNames; // static constexpr std::array<std::string_view, N> names{...};

template <class E>
constexpr std::string_view rawValue(E value) {
    return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

// Exactly one of the names, compared as bytes; anything else is absent.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

template <class E>
constexpr auto allCases() {
    constexpr std::size_t n = EnumNames<E>::names.size();
    std::array<E, n> cases{};
    for (std::size_t i = 0; i < n; ++i) cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace orvo
