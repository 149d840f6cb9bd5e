/*
 * Hashes a LibraryAsset from all eight of its fields: the id seeds the hash and hashField folds in
 * the rest. A date enters as its seconds since the reference date, and a missing one as an empty
 * optional.
 */
#include "OrvoCore/Services/PhotosLibrary.hpp"

#include "Platform/Hashing.hpp"

std::size_t std::hash<orvo::LibraryAsset>::operator()(const orvo::LibraryAsset& a) const noexcept {
    std::size_t seed = std::hash<std::string>{}(a.id);
    orvo::hashField(seed, a.name);
    orvo::hashField(seed, a.date ? std::optional<double>(a.date->secondsSinceReferenceDate) : std::nullopt);
    orvo::hashField(seed, a.width);
    orvo::hashField(seed, a.height);
    orvo::hashField(seed, a.bytes);
    orvo::hashField(seed, a.isScreenshot);
    orvo::hashField(seed, a.isVideo);
    return seed;
}
