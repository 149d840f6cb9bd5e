#pragma once
// The order in which the platform's file browser lists names: letter case
// ignored, runs of digits compared by their value ("f9" before "f10"), letters
// and accents by the current locale's collation (see TextServices.hpp). Names the
// collation finds equivalent ("a" and "A") are ordered by their bytes, so only
// identical names compare equal. Safe to call from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// Below, equal to or above 0 as `a` orders before, with or after `b`.
int localizedStandardCompare(std::string_view a, std::string_view b);

// One sort key per name of a set, cheaper than comparing when names are
// compared many times, as in a sort. Keys of one set compare (as plain bytes)
// as their names do; keys of different sets must not be compared.
class NameSortKeys {
public:
    explicit NameSortKeys(std::span<const std::string_view> names);

    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const;

private:
    std::string bytes_;
    std::vector<uint32_t> ends_;
};

} // namespace orvo::platform
