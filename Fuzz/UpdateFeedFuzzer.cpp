// The release feed the application's own update check fetches: a JSON object
// with the version, its page, and optionally the image and its checksum.
#include "FuzzSupport.hpp"
#include "OrvoCore/System/UpdateCheck.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string body(fuzz::text(data, size));
    try {
        const auto outcome = UpdateCheck::checkRelease("https://updates.example.com/feed.json", "1.2.3",
                                                       [&body](const std::string&) { return body; });
        // What the check lets through is what the updater relies on.
        if (outcome.release.dmg.has_value() != outcome.release.sha256.has_value()) __builtin_trap();
        if (outcome.release.sha256 && !UpdateCheck::isValidSHA256(*outcome.release.sha256)) __builtin_trap();
    } catch (const UserError&) {
    }
    (void)UpdateCheck::isNewer(body, "1.2.3");
    return 0;
}
