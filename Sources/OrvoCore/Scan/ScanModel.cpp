/*
 * Computes derived values of the scan records and std::hash for them. Each hash folds in fields
 * that equality also compares. Reason text is hashed only for the cases whose equality reads it,
 * so values that compare equal always hash alike.
 */
#include "OrvoCore/Scan/ScanModel.hpp"

#include "Platform/Hashing.hpp"

#include <charconv>

namespace orvo {

std::string ScanItem::displayName() const {
    // A present but empty title is returned as an empty string, not replaced by the filename.
    if (title) return *title;
    return url.filename().string();
}

int64_t ScanItem::ownLogicalSize() const {
    const auto found = tags.find(ownSizeTag);
    if (found == tags.end()) return logicalSize;
    int64_t size = 0;
    const std::string& text = found->second;
    // The whole tag must parse as an integer: "123" gives 123, while "12x", "", " 5" or an
    // overflowing number fall back to logicalSize.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc() && end == text.data() + text.size() ? size : logicalSize;
}

bool ScanResult::mayClaimNothingFound() const {
    // Any item, unread place, partial run or nonzero hidden tally forbids the claim.
    if (!items.empty()) return false;
    if (!notChecked.empty()) return false;
    if (isPartial) return false;
    auto hidden = counts.find(ScanCount::hiddenByIgnoreList);
    // A tally created at 0 counts as nothing hidden.
    return hidden == counts.end() || hidden->second == 0;
}

} // namespace orvo

namespace {
std::size_t hashDate(const std::optional<orvo::Date>& d) {
    // An absent date hashes to a fixed constant, not to 0 or any date's hash.
    return d ? std::hash<double>{}(d->secondsSinceReferenceDate) : 0x2545f491u;
}
std::size_t hashURL(const std::optional<orvo::URL>& u) { return u ? std::filesystem::hash_value(*u) : 0x3c6ef372u; }
} // namespace

std::size_t std::hash<orvo::SafetyClass>::operator()(const orvo::SafetyClass& s) const noexcept {
    std::size_t seed = static_cast<std::size_t>(s.kind);
    // Text is hashed only for protected_, matching operator==, which ignores text for the other
    // cases.
    if (s.isProtected()) orvo::hashField(seed, s.text);
    return seed;
}

std::size_t std::hash<orvo::NotCheckedReason>::operator()(const orvo::NotCheckedReason& r) const noexcept {
    std::size_t seed = static_cast<std::size_t>(r.kind);
    if (r.hasPayload()) orvo::hashField(seed, r.text);
    return seed;
}

std::size_t std::hash<orvo::NotChecked>::operator()(const orvo::NotChecked& n) const noexcept {
    std::size_t seed = std::filesystem::hash_value(n.url);
    orvo::hashCombine(seed, std::hash<orvo::NotCheckedReason>{}(n.reason));
    return seed;
}

std::size_t std::hash<orvo::ScanItem>::operator()(const orvo::ScanItem& i) const noexcept {
    using orvo::hashCombine;
    using orvo::hashField;
    std::size_t seed = std::filesystem::hash_value(i.url);
    hashCombine(seed, static_cast<std::size_t>(i.kind));
    hashField(seed, i.logicalSize);
    hashField(seed, i.allocatedSize);
    hashCombine(seed, hashDate(i.created));
    hashCombine(seed, hashDate(i.modified));
    hashCombine(seed, hashDate(i.lastOpened));
    hashCombine(seed, hashDate(i.newestInside));
    hashField(seed, i.copyGroup);
    hashField(seed, i.category);
    hashField(seed, i.reason);
    hashCombine(seed, std::hash<orvo::SafetyClass>{}(i.safety));
    hashCombine(seed, static_cast<std::size_t>(i.removalClass));
    hashField(seed, i.isLocked);
    hashField(seed, i.contentHash);
    // Adding 1 keeps the first sharing case apart from an absent one, which hashes as 0.
    hashCombine(seed, i.sharing ? static_cast<std::size_t>(*i.sharing) + 1 : 0);
    hashField(seed, i.title);
    hashField(seed, i.badge);
    hashField(seed, i.appBundleID);
    hashCombine(seed, hashURL(i.relatedTo));
    hashField(seed, i.includeWithParent);
    hashField(seed, i.checkupSafe);
    // tags is a std::map, so pairs come in key order and equal maps hash alike.
    for (const auto& [k, v] : i.tags) {
        hashField(seed, k);
        hashField(seed, v);
    }
    return seed;
}
