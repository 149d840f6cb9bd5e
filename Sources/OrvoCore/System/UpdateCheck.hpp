#pragma once
// The application's own update, the part without screens: where the release feed
// is, reading and judging the feed, comparing versions, hashing a download, the
// signer of a bundle, and proving an unpacked bundle before it may replace the
// running one. No state; every function may run on any thread, and those that
// fetch or read files block the calling thread.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/BundleSignature.hpp"
#include "Platform/Errors.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::UpdateCheck {

// The information-list key that names the release feed.
inline constexpr const char* feedURLKey = "OrvoUpdateFeedURL";

// An error whose description a user can read.
class Failure : public UserError {
public:
    explicit Failure(std::optional<std::string> errorDescription);
    std::optional<std::string> errorDescription;
};

// The feed as decoded; web addresses are kept as the feed wrote them.
struct Feed {
    std::string version;
    std::string page;
    std::optional<std::string> dmg;
    std::optional<std::string> sha256;
    friend bool operator==(const Feed&, const Feed&) = default;
};

// A release newer than the running version. From checkRelease, `dmg` and `sha256`
// are both present (an https address and 64 lowercase hexadecimal digits) or both absent.
struct ReleaseInfo {
    std::string version;
    std::string page;
    std::optional<std::string> dmg;
    std::optional<std::string> sha256;

    bool canAutoInstall() const { return dmg.has_value() && sha256.has_value(); }
    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

struct ReleaseOutcome {
    enum class Case { upToDate, available };
    Case kind = Case::upToDate;
    std::string current; // upToDate: the current version as it was passed in
    ReleaseInfo release; // available

    static ReleaseOutcome upToDate(std::string current) { return {Case::upToDate, std::move(current), {}}; }
    static ReleaseOutcome available(ReleaseInfo release) { return {Case::available, {}, std::move(release)}; }
    friend bool operator==(const ReleaseOutcome& a, const ReleaseOutcome& b) {
        return a.kind == b.kind && (a.kind == Case::upToDate ? a.current == b.current : a.release == b.release);
    }
};

// Takes a web address and gives the body of the reply; throws on failure.
using Fetch = std::function<std::string(const std::string& url)>;

// The feed address from the running application's information list; absent when
// the key is missing, holds no text, or the text is no URL. The scheme is not judged here.
std::optional<std::string> feedURL();

// The default fetch: a GET with a 15-second time-out and the user agent
// "OrvoClean", nothing stored between fetches; a secure request is never sent on
// to a plain address. An address that is no http or https one is never fetched,
// and like a reply other than status 200 throws Failure "The update server didn't
// answer."; a failed transfer throws platform::TransferError.
std::string live(const std::string& url);

// Reads the feed at `feed` and compares its release with `current`.
ReleaseOutcome checkRelease(const std::string& feed, const std::string& current, const Fetch& fetch = live);

// Exactly 64 characters, each 0-9 or a-f.
bool isValidSHA256(std::string_view text);
// The numbers of a dotted version ("1.10.2" -> 1, 10, 2); absent when any piece
// is not a whole number (an empty piece, a letter, a suffix such as "-beta").
std::optional<std::vector<int64_t>> version(std::string_view text);
// True when `candidate` is a later version than `current`; false when either has no version.
bool isNewer(std::string_view candidate, std::string_view current);

// Lowercase hexadecimal SHA-256 of the file's bytes; throws when it can't be read.
std::string sha256Hex(const URL& file);

// The signer ("team") of the bundle at `code`: the fingerprint of the key whose
// signature over its manifest holds; absent for anything else. Never throws.
std::optional<std::string> teamIdentifier(const URL& code);

// The public keys of the makers' release signing keys, compiled into the app.
const std::vector<platform::BundleSignature::PublicKey>& releaseKeys();

// Proves the unpacked bundle: its information list names the expected identifier
// and version, its signature holds under one of `trusted` and covers exactly the
// files on disk, and, when an expected team is given, it is that key's
// fingerprint. Throws Failure "The downloaded update failed cryptographic
// verification and was discarded." otherwise.
void verifyBundle(const URL& bundle, const std::string& expectedVersion, const std::string& expectedBundleID,
                  const std::optional<std::string>& expectedTeam,
                  const std::vector<platform::BundleSignature::PublicKey>& trusted = releaseKeys());

} // namespace orvo::UpdateCheck
