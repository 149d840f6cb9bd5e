/*
 * Writes and reads the "parts" tag of a scan item and totals item sizes so that each shared part
 * counts once. text() joins parts into name-tab-size lines, of() parses those lines back, and
 * Total::add takes the parts from of() and adds a part's size only the first time its name is
 * seen.
 */
#include "OrvoCore/Scan/SharedParts.hpp"

#include <charconv>

namespace orvo::SharedParts {

std::string text(const std::vector<Part>& parts) {
    std::string made;
    for (const auto& [name, size] : parts) {
        if (!made.empty()) made += '\n';
        made += name + '\t' + std::to_string(size);
    }
    return made;
}

std::vector<Part> of(const ScanItem& item) {
    std::vector<Part> parts;
    const auto found = item.tags.find(std::string(tag));
    if (found == item.tags.end()) return parts;
    std::string_view rest = found->second;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Splitting at the last tab keeps a name that itself holds a tab whole; a tab at position
        // 0 means an empty name, so the line is skipped.
        const auto tab = line.rfind('\t');
        if (tab == std::string_view::npos || tab == 0) continue;
        int64_t size = 0;
        const std::string_view digits = line.substr(tab + 1);
        const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        // The size must fill the rest of the line and be non-negative, or the line is passed over.
        if (error != std::errc() || at != digits.data() + digits.size() || size < 0) continue;
        parts.emplace_back(std::string(line.substr(0, tab)), size);
    }
    return parts;
}

// Two items of 100 bytes that both name part "p" of 60 give 60 + 40 for the first and 40 for the
// second, 140 in all.
void Total::add(const ScanItem& item, int64_t size) {
    for (const auto& [name, part] : of(item)) {
        // What the item takes besides the part still counts; the part once.
        size -= part;
        if (counted_.insert(name).second) bytes_ += part;
    }
    // If the parts add up to more than `size`, the remainder adds nothing rather than taking bytes
    // away.
    bytes_ += std::max<int64_t>(size, 0);
}

} // namespace orvo::SharedParts
