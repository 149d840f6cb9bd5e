#pragma once
// The one reader of property lists, XML or binary: launch agents, information
// lists of app bundles, settings files. Files come from anywhere on the disk, so
// every read is capped in size, and a binary list is checked against its own
// length before the property-list library looks at it: the library trusts the
// offsets of a binary list's trailer and reaches outside the data when they lie.

#include "Platform/Date.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::platform {

// One value of a property list. Keyed-archive identifiers, the one other kind
// the format knows, are left out where they occur.
struct PlistValue {
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue, std::less<>>;
    using Data = std::vector<unsigned char>;

    std::variant<int64_t, double, bool, std::string, Date, Data, Array, Dictionary> content;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&content);
    }
    // The value under `key` when this is a dictionary that has one.
    const PlistValue* find(std::string_view key) const;
    // The text under `key`, when this is a dictionary and that value is text.
    std::optional<std::string> text(std::string_view key) const;

    friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

namespace PlistReader {

// Launch agents and information lists are a few kilobytes; a file far larger
// than this is no property list of theirs.
inline constexpr std::size_t defaultLimit = 8 * 1024 * 1024;

// The property list in `bytes`; absent when they are no XML or binary property
// list, are longer than `limit`, or are a binary list whose trailer, offset
// table or object offsets do not fit inside them.
std::optional<PlistValue> parse(std::string_view bytes, std::size_t limit = defaultLimit);

// The property list in the regular file at `file` (a link is followed); absent
// when it cannot be read, is empty or larger than `limit`, or `parse` refuses it.
std::optional<PlistValue> read(const std::filesystem::path& file, std::size_t limit = defaultLimit);

// The same, when the top of the list is a dictionary.
std::optional<PlistValue::Dictionary> readDictionary(const std::filesystem::path& file,
                                                     std::size_t limit = defaultLimit);

} // namespace PlistReader
} // namespace orvo::platform
