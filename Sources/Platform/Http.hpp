#pragma once
// Fetching a web address (libcurl). Only http and https are ever fetched;
// redirects are followed, but a request that starts as https is only ever sent on
// to https, so a secure address can never end up answered in the clear. No
// cookies, no cache, no stored credentials: every fetch starts afresh.

#include "Platform/Errors.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvo::platform {

struct HttpOptions {
    // For the whole transfer, connection included.
    std::chrono::milliseconds timeout{15000};
    std::string userAgent;
    // A longer reply is refused rather than held in memory.
    std::size_t maximumBodySize = 16 << 20;
    // Certificates to trust instead of the system's (a test's own authority).
    std::optional<std::filesystem::path> certificateAuthorities;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The transfer failed before a whole reply arrived (no connection, a time-out, a
// TLS failure, a refused redirect, a reply too long); the text says why.
class TransferError : public UserError {
public:
    using UserError::UserError;
};

// A redirect to an address of a scheme the request may not go on to.
class RedirectRefusedError : public TransferError {
public:
    using TransferError::TransferError;
};

// The final reply's status was not 200; nothing of its body was kept.
class HttpStatusError : public TransferError {
public:
    explicit HttpStatusError(long status)
        : TransferError("The server answered with status " + std::to_string(status) + "."), status(status) {}
    long status;
};

// The reply declared, or delivered, more bytes than the download may hold.
class TooLargeError : public TransferError {
public:
    using TransferError::TransferError;
};

struct DownloadOptions {
    // For the whole transfer, connection included.
    std::chrono::milliseconds timeout{300000};
    // For the connection, and for a transfer that receives nothing at all for this long.
    std::chrono::milliseconds idleTimeout{30000};
    std::string userAgent;
    // The most the reply may declare, and the most that may arrive.
    std::uint64_t maximumSize = 200 << 20;
    // Certificates to trust instead of the system's (a test's own authority).
    std::optional<std::filesystem::path> certificateAuthorities;
    // After each block written to the file: the bytes written so far and the
    // length the reply declared (-1 when it declared none). On the transfer's thread.
    std::function<void(std::uint64_t written, std::int64_t declared)> onProgress;
    // Asked between blocks; a stop throws CancellationError.
    std::stop_token stop;
};

// The size of each write of a download to its file.
inline constexpr std::size_t downloadBlockSize = 65536;

// GETs the https address `url` and streams the reply's body into a new file at
// `destination`, in blocks of downloadBlockSize bytes, never holding it whole.
// Only https is spoken, also after redirects, and the server's certificate and
// name are verified. The final reply must have status 200 (HttpStatusError) and
// declare no more than the maximum (TooLargeError); both are judged before any of
// its body is taken, and the file is made only then. More bytes than the maximum
// arriving throws TooLargeError, and a stop CancellationError; any other failure
// throws TransferError, or UserError for a file that can't be made or written
// (an existing file at `destination` is refused). The caller removes the file on
// failure.
void httpsDownload(const std::string& url, const std::filesystem::path& destination, const DownloadOptions& options);

// GETs `url` and waits for the whole reply, whatever its status. Throws
// TransferError, or UserError when `url` is no http or https address.
HttpResponse httpGet(const std::string& url, const HttpOptions& options);

// What a URL text says about itself: absent when the text is no URL (empty,
// holding blanks or control characters, or an absolute URL that doesn't parse);
// otherwise its scheme exactly as written, empty for a relative reference.
std::optional<std::string> schemeOfURL(std::string_view text);

// The host an absolute URL text names, as written there; absent when the text is
// no absolute URL (by the rules of schemeOfURL) or names no host ("file:///a").
std::optional<std::string> hostOfURL(std::string_view text);

// True for a URL whose scheme is http or https, in any case: the only addresses
// httpGet fetches.
bool isWebAddress(std::string_view text);

} // namespace orvo::platform
