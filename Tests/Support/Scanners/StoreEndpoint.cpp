/*
 * Builds per-app lookup addresses from a process-wide endpoint and turns a fetch function into an
 * AppUpdater::StoreLookup. One mutex guards the endpoint, which gets its default lazily on first
 * read. Every lookup reads the endpoint anew, so a setLookupBase takes effect for later lookups.
 */
#include "Support/Scanners/StoreEndpoint.hpp"

#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "Platform/Http.hpp"

#include <mutex>
#include <optional>

namespace orvo::test_store {

namespace {

std::mutex lookupBaseLock;
std::optional<std::string>& lookupBaseValue() {
    static std::optional<std::string> value;
    return value;
}

// Letters, digits and "-._~" pass through. Every other byte, including those of 0x80 and above,
// becomes "%" followed by two uppercase hex digits. For example, "a b" becomes "a%20b".
std::string percentEncoded(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return encoded;
}

} // namespace

std::string lookupBase() {
    std::lock_guard guard(lookupBaseLock);
    auto& value = lookupBaseValue();
    // The default applies only when nothing has been set before the first read.
    if (!value) value = "https://itunes.apple.com/lookup";
    return *value;
}

void setLookupBase(std::string url) {
    std::lock_guard guard(lookupBaseLock);
    lookupBaseValue() = std::move(url);
}

std::string lookupURL(std::string_view bundleID) {
    std::string base = lookupBase();
    std::string fragment;
    if (auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.resize(hash);
    }
    if (auto query = base.find('?'); query != std::string::npos) base.resize(query);
    return base + "?bundleId=" + percentEncoded(bundleID) + fragment;
}

AppUpdater::StoreLookup endpoint(UpdateCheck::Fetch fetch) {
    using AppUpdater::StoreLookup;
    // The app list is ignored. Each question holds its own copy of fetch.
    return {[fetch = std::move(fetch)](const std::vector<InstalledApp>&) -> StoreLookup::Question {
        return [fetch](const InstalledApp& app) -> std::optional<AppUpdater::StoreAnswer> {
            // An app without a bundle identifier is looked up with an empty value.
            const std::string url = lookupURL(app.bundleID.value_or(""));
            if (!platform::isWebAddress(url)) throw UpdateCheck::Failure(std::string(S::updateUnreachable));
            auto reply = AppUpdater::parseLookup(fetch(url));
            // A reply that parseLookup rejects gives no answer rather than a failure.
            if (!reply) return std::nullopt;
            const bool newer = UpdateCheck::isNewer(reply->version, app.version);
            return AppUpdater::StoreAnswer{std::move(*reply), newer};
        };
    }};
}

} // namespace orvo::test_store
