#pragma once
// What a finding takes that other findings may take too: the package that two
// launchers of one app both start, say. A finding names such parts, with their
// sizes, in its tag "parts"; its own size includes them. A total of several
// findings counts each part once.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::SharedParts {

inline constexpr std::string_view tag = "parts";

// A part's name and its size in bytes.
using Part = std::pair<std::string, int64_t>;

// The tag's text: one line per part, its name, a tab and its size.
std::string text(const std::vector<Part>& parts);
// The parts an item names; none for an item without the tag. Lines that are no
// part are passed over.
std::vector<Part> of(const ScanItem& item);

// Adds findings' sizes, each shared part once.
class Total {
public:
    // `size` is what the item counts on its own (its parts included).
    void add(const ScanItem& item, int64_t size);
    int64_t bytes() const { return bytes_; }

private:
    int64_t bytes_ = 0;
    std::set<std::string, std::less<>> counted_;
};

} // namespace orvo::SharedParts
