#pragma once
// Fetching a web address (libcurl). Only http and https are ever fetched;
// redirects are followed, but a request that starts as https is only ever sent on
// to https, so a secure address can never end up answered in the clear. No
// cookies, no cache, no stored credentials: every fetch starts afresh.

#include "Platform/Errors.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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
