#include "OrvoCore/System/UpdateCheck.hpp"

#include <array>
#include <string_view>

namespace orvo::UpdateCheck {

namespace {

// The public halves of the keys that sign our releases, 64 hexadecimal digits
// each, as `scripts/sign-release.py --public-key KEY.pem` prints them. They are
// not secrets; the private halves never enter this repository. With no key here
// no downloaded bundle verifies, so self-update refuses every release.
constexpr std::array<std::string_view, 0> releaseKeyTexts{};

consteval bool wellFormed(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}
consteval bool allWellFormed() {
    for (auto text : releaseKeyTexts)
        if (!wellFormed(text)) return false;
    return true;
}
static_assert(allWellFormed(), "every release key is 64 hexadecimal digits");

} // namespace

const std::vector<platform::BundleSignature::PublicKey>& releaseKeys() {
    static const std::vector<platform::BundleSignature::PublicKey> keys = [] {
        std::vector<platform::BundleSignature::PublicKey> parsed;
        for (auto text : releaseKeyTexts) parsed.push_back(*platform::BundleSignature::PublicKey::fromHex(text));
        return parsed;
    }();
    return keys;
}

} // namespace orvo::UpdateCheck
