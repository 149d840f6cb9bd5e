/*
 * Folds the standard hash of each field into one seed, one hashField call per field; an absent
 * optional still changes the seed, through a fixed value.
 */
#pragma once
// Combining hashes of several fields into one.

#include <cstddef>
#include <functional>
#include <optional>

namespace orvo {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashField(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

template <class T>
void hashField(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value ? std::hash<T>{}(*value) : 0x5bd1e995u);
}

} // namespace orvo
