#include "OrvoCore/System/UpdateCheck.hpp"

#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/Http.hpp"
#include "Platform/Json.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace orvo::UpdateCheck {

namespace {

using nlohmann::json;

[[noreturn]] void failWith(std::string_view text) { throw Failure(std::string(text)); }

bool isURL(const std::string& text) { return platform::schemeOfURL(text).has_value(); }

bool isHTTPS(const std::string& text) { return platform::schemeOfURL(text) == std::optional<std::string>("https"); }

// A required text, or an optional one that may also be null; absent (with `ok`
// false) when the value has another type.
std::optional<std::string> textAt(const json& object, const char* key, bool required, bool& ok) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) ok = false;
        return std::nullopt;
    }
    if (!found->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Absent when the body is not a feed: not a JSON object, a required key missing,
// a value of another type, or an address that is no URL.
std::optional<Feed> decodeFeed(const std::string& body) {
    json document = orvo::json::parse(body);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    bool ok = true;
    auto version = textAt(document, "version", true, ok);
    auto page = textAt(document, "page", true, ok);
    auto dmg = textAt(document, "dmg", false, ok);
    auto sha256 = textAt(document, "sha256", false, ok);
    if (!ok || !isURL(*page) || (dmg && !isURL(*dmg))) return std::nullopt;
    return Feed{*version, *page, dmg, sha256};
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmedLowercase(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return lower;
}

// A whole decimal number as the standard integer parser reads it: an optional
// sign, then digits only, within 64 bits.
std::optional<int64_t> wholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse the magnitude unsigned so that the most negative number fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr uint64_t maximum = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > maximum + 1) return std::nullopt;
        return magnitude == maximum + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maximum) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

} // namespace

Failure::Failure(std::optional<std::string> description)
    : UserError(description.value_or("The operation couldn't be completed.")),
      errorDescription(std::move(description)) {}

std::optional<std::string> feedURL() {
    auto text = platform::mainBundleInfoText(feedURLKey);
    if (!text || !isURL(*text)) return std::nullopt;
    return text;
}

std::string live(const std::string& url) {
    // Only web addresses are fetched: the transfer library would read a file
    // address from the local disk.
    if (!platform::isWebAddress(url)) failWith(S::updateUnreachable);
    platform::HttpOptions options;
    options.timeout = std::chrono::seconds(15);
    options.userAgent = "OrvoClean";
    platform::HttpResponse response = platform::httpGet(url, options);
    if (response.status != 200) failWith(S::updateUnreachable);
    return std::move(response.body);
}

ReleaseOutcome checkRelease(const std::string& feed, const std::string& current, const Fetch& fetch) {
    if (!isHTTPS(feed)) failWith(S::updateNotSecure);
    const std::string body = fetch(feed);
    auto decoded = decodeFeed(body);
    if (!decoded || !version(decoded->version)) failWith(S::updateUnreadable);
    if (!isHTTPS(decoded->page)) failWith(S::updateNotSecure);

    ReleaseInfo release{decoded->version, decoded->page, std::nullopt, std::nullopt};
    // The image is only worth keeping with a checksum to prove it by.
    if (decoded->dmg && decoded->sha256 && isHTTPS(*decoded->dmg)) {
        std::string checksum = trimmedLowercase(*decoded->sha256);
        if (isValidSHA256(checksum)) {
            release.dmg = decoded->dmg;
            release.sha256 = std::move(checksum);
        }
    }
    if (isNewer(release.version, current)) return ReleaseOutcome::available(std::move(release));
    return ReleaseOutcome::upToDate(current);
}

bool isValidSHA256(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::vector<int64_t>> version(std::string_view text) {
    std::vector<int64_t> numbers;
    for (;;) {
        std::size_t point = text.find('.');
        auto number = wholeNumber(text.substr(0, point));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        if (point == std::string_view::npos) break;
        text.remove_prefix(point + 1);
    }
    return numbers;
}

bool isNewer(std::string_view candidate, std::string_view current) {
    auto a = version(candidate), b = version(current);
    if (!a || !b) return false;
    const std::size_t length = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < length; ++i) {
        int64_t x = i < a->size() ? (*a)[i] : 0, y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::string sha256Hex(const URL& file) { return platform::sha256HexOfFile(file); }

std::optional<std::string> teamIdentifier(const URL& code) {
    try {
        return platform::BundleSignature::signer(code);
    } catch (...) {
        return std::nullopt;
    }
}

void verifyBundle(const URL& bundle, const std::string& expectedVersion, const std::string& expectedBundleID,
                  const std::optional<std::string>& expectedTeam,
                  const std::vector<platform::BundleSignature::PublicKey>& trusted) {
    auto identifier = platform::bundleInfoText(bundle, "CFBundleIdentifier");
    if (!identifier || *identifier != expectedBundleID) failWith(S::updateVerifyFailed);
    auto shortVersion = platform::bundleInfoText(bundle, "CFBundleShortVersionString");
    if (!shortVersion || *shortVersion != expectedVersion) failWith(S::updateVerifyFailed);
    // The signature is never skipped: an absent team only spares the comparison
    // of signers, and the signer must be a key the app trusts either way.
    std::string team;
    try {
        team = platform::BundleSignature::verify(bundle, trusted);
    } catch (const platform::BundleSignature::Failure&) {
        failWith(S::updateVerifyFailed);
    }
    if (expectedTeam && !expectedTeam->empty() && team != *expectedTeam) failWith(S::updateVerifyFailed);
}

} // namespace orvo::UpdateCheck
