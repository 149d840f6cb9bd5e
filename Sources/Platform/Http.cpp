/*
 * Wraps libcurl for two kinds of GET: httpGet keeps a whole reply in memory up to a size limit,
 * and httpsDownload streams an https reply into a new file through a Download record shared by its
 * header, body and progress callbacks. Both set up their handle through configure, which limits
 * the protocols for the address and its redirects, and both map curl results to the program's
 * errors. Errors raised inside callbacks are stored and rethrown once curl_easy_perform returns.
 * schemeOfURL vets addresses by scanning the scheme by hand, then with libcurl's URL parser.
 */
#include "Platform/Http.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace orvo::platform {

namespace {

// An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS.
constexpr long maximumRedirects = 10;

// std::call_once makes threads that arrive together wait for the single curl_global_init.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool overLimit = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t length = size * count;
    // A chunk is kept whole or not at all: with limit 10 and 8 bytes held, a 4-byte chunk makes
    // 12, so it is refused and the 8 bytes stay.
    if (body->bytes.size() + length > body->limit) {
        body->overLimit = true;
        return 0; // aborts the transfer
    }
    body->bytes.append(data, length);
    return length;
}

// ASCII-only, and independent of the locale.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Rounds up for messages: 1,500,000 bytes gives "2 MB", and 1 byte gives "1 MB".
std::string megabytes(std::size_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000) + " MB"; }

using Handle = std::unique_ptr<CURL, void (*)(CURL*)>;

// A null from curl_easy_init becomes a TransferError; the deleter runs curl_easy_cleanup.
Handle newHandle() {
    initialiseOnce();
    Handle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw TransferError("The request couldn't be started.");
    return curl;
}

// What every fetch sets: a GET of `url` spoken only in `protocols` (redirects
// only on to `redirectProtocols`), verified TLS, no signals, the user agent and
// a test's own authority.
void configure(CURL* h, const std::string& url, const char* protocols, const char* redirectProtocols,
               const std::string& userAgent, const std::optional<std::filesystem::path>& authorities,
               char* errorBuffer) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // A redirect outside redirectProtocols ends with CURLE_UNSUPPORTED_PROTOCOL, which the callers
    // turn into RedirectRefusedError.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // safe on worker threads
    if (!userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
    // curl writes its detailed message here, so the buffer must outlive the transfer; both callers
    // keep it on their own stack.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    if (authorities) {
        // Only the given file is trusted; clearing CAPATH stops the default certificate folder
        // from adding more.
        curl_easy_setopt(h, CURLOPT_CAINFO, authorities->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
}

// The error of a transfer that ended with `result`, other than a refused
// redirect or a reply too long, which each caller words itself.
[[noreturn]] void throwTransferError(CURLcode result, const char* errorBuffer) {
    if (result == CURLE_OPERATION_TIMEDOUT) throw TransferError("The request timed out.");
    if (result == CURLE_TOO_MANY_REDIRECTS) throw TransferError("The server redirected the request too many times.");
    // Trailing dots and newlines are cut so that exactly one full stop ends the message: "Could
    // not resolve host: x\n" gives "The request failed: Could not resolve host: x."
    std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    while (!detail.empty() && (detail.back() == '.' || detail.back() == '\n')) detail.pop_back();
    throw TransferError("The request failed: " + detail + ".");
}

constexpr const char* secureRedirectRefused =
    "The server sent the secure (https) request on to an address that isn't secure.";

} // namespace

std::optional<std::string> schemeOfURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    // RFC 3986: a scheme is a letter followed by letters, digits, "+", "-" or ".",
    // ended by ":"; a text without one is a relative reference.
    std::size_t end = 0;
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(text[0])) return std::string();
    while (end < text.size() && (isAlpha(text[end]) || (text[end] >= '0' && text[end] <= '9') || text[end] == '+' ||
                                 text[end] == '-' || text[end] == '.'))
        ++end;
    if (end == text.size() || text[end] != ':') return std::string();
    std::string scheme(text.substr(0, end));

    initialiseOnce();
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return std::nullopt;
    const std::string whole(text);
    // CURLU_NON_SUPPORT_SCHEME lets the parser judge syntax alone, accepting schemes libcurl can't
    // fetch.
    if (curl_url_set(parsed.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return scheme;
}

std::optional<std::string> hostOfURL(std::string_view text) {
    auto scheme = schemeOfURL(text);
    if (!scheme || scheme->empty()) return std::nullopt;
    initialiseOnce();
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return std::nullopt;
    const std::string whole(text);
    if (curl_url_set(parsed.get(), CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    // The host is copied out of curl's allocation, which curl_free then releases; an empty host
    // counts as none.
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string result(host);
    curl_free(host);
    if (result.empty()) return std::nullopt;
    return result;
}

bool isWebAddress(std::string_view text) {
    auto scheme = schemeOfURL(text);
    if (!scheme) return false;
    const std::string lower = lowercased(*scheme);
    return lower == "http" || lower == "https";
}

HttpResponse httpGet(const std::string& url, const HttpOptions& options) {
    auto scheme = schemeOfURL(url);
    const std::string lower = scheme ? lowercased(*scheme) : std::string();
    if (lower != "http" && lower != "https") throw UserError(inQuotes(url) + " is not a web address that can be fetched.");
    const bool secure = lower == "https";

    Handle curl = newHandle();
    CURL* h = curl.get();
    Body body{{}, options.maximumBodySize, false};
    char error[CURL_ERROR_SIZE] = {};
    // An https request may be redirected only to https; an http one may go on to either.
    configure(h, url, "http,https", secure ? "https" : "http,https", options.userAgent,
              options.certificateAuthorities, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // curl refuses early a reply that declares more than the limit; replies with no declared
    // length are held to it by collect.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumBodySize));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

    CURLcode result = curl_easy_perform(h);
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        // The first address was checked above, so this was a redirect.
        throw RedirectRefusedError(secure ? secureRedirectRefused
                                          : "The server sent the request on to an address that isn't a web address.");
    }
    // Checked before the generic error, so either way of stopping an oversize reply reports its
    // size.
    if (body.overLimit || result == CURLE_FILESIZE_EXCEEDED)
        throw TransferError("The reply was larger than " + megabytes(options.maximumBodySize) + ".");
    if (result != CURLE_OK) throwTransferError(result, error);
    HttpResponse response;
    // A completed reply is returned whatever its status, 404 included.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body.bytes);
    return response;
}

namespace {

// One download in flight: the checks of the final reply's head, the file made
// once they passed, the block being filled and the counts.
struct Download {
    CURL* handle = nullptr;
    const DownloadOptions* options = nullptr;
    std::filesystem::path destination;
    Descriptor file;
    std::string block;
    std::uint64_t received = 0;
    std::uint64_t written = 0;
    // -1 when the reply declared no length; passed to onProgress as the expected total.
    std::int64_t declared = -1;
    // Set only once accept has made the file, which the writes and the final close rely on.
    bool accepted = false;
    // The first error raised in a callback, kept here because callbacks can't throw through curl,
    // and rethrown after curl_easy_perform.
    std::exception_ptr failure;

    long status() const {
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The final reply's head has arrived: its status and declared length decide
    // whether any of its body is taken, and only then is the file made.
    bool accept() {
        const long code = status();
        // Anything but 200, including a 206 or a 204, is refused before a file is made.
        if (code != 200) return fail(std::make_exception_ptr(HttpStatusError(code)));
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        declared = length;
        // An undeclared or zero length passes here and is held to the maximum in downloadBody.
        if (length > 0 && static_cast<std::uint64_t>(length) > options->maximumSize)
            return fail(std::make_exception_ptr(tooLarge()));
        // O_EXCL with O_NOFOLLOW fails if anything, a link included, already sits at the
        // destination; only the owner may read or write the new file.
        file.reset(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.ok())
            return fail(std::make_exception_ptr(UserError("The file “" + destination.string() +
                                                          "” couldn't be created: " + std::strerror(errno) + ".")));
        accepted = true;
        return true;
    }

    TooLargeError tooLarge() const {
        return TooLargeError("The download was larger than " + megabytes(options->maximumSize) + ".");
    }

    // Keeps the first error, so a later one caused by the abort itself doesn't hide it.
    bool fail(std::exception_ptr error) {
        if (!failure) failure = std::move(error);
        return false;
    }

    bool flush() {
        std::size_t done = 0;
        // Retries after partial writes and EINTR; a zero-byte write counts as a failure, so the
        // loop can't spin.
        while (done < block.size()) {
            ssize_t n = ::write(file.get(), block.data() + done, block.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return fail(std::make_exception_ptr(UserError("The file “" + destination.string() +
                                                              "” couldn't be written: " + std::strerror(errno) + ".")));
            done += static_cast<std::size_t>(n);
        }
        written += block.size();
        block.clear();
        if (options->onProgress) options->onProgress(written, declared);
        return true;
    }
};

// Each header line arrives alone; the blank "\r\n" or "\n" that closes a head is a line of at most
// two bytes starting with either.
bool isHeadEnd(const char* data, std::size_t length) {
    return length == 0 || (length <= 2 && (data[0] == '\r' || data[0] == '\n'));
}

std::size_t downloadHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t length = size * count;
    if (!isHeadEnd(data, length)) return length;
    const long code = download->status();
    // An interim reply, or a redirect that is followed: the final head is still to come.
    if (code < 200 || (code >= 300 && code < 400)) return length;
    return download->accept() ? length : 0;
}

std::size_t downloadBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t length = size * count;
    // The body of a redirect that is not followed (no address to go on to).
    if (!download->accepted && !download->accept()) return 0;
    if (download->options->stop.stop_requested()) return download->fail(std::make_exception_ptr(CancellationError())), 0;
    download->received += length;
    // Counted before appending, so a chunk that passes the maximum is refused whole: with maximum
    // 100 and 90 received, a 20-byte chunk makes 110 and fails.
    if (download->received > download->options->maximumSize)
        return download->fail(std::make_exception_ptr(download->tooLarge())), 0;
    download->block.append(data, length);
    // curl passes at most CURL_MAX_WRITE_SIZE per call, which is why the block reserves that much
    // above downloadBlockSize.
    if (download->block.size() >= downloadBlockSize && !download->flush()) return 0;
    return length;
}

// Also called while nothing arrives, so a stop is heard on a stalled transfer.
int downloadProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* download = static_cast<Download*>(context);
    if (!download->options->stop.stop_requested()) return 0;
    download->fail(std::make_exception_ptr(CancellationError()));
    return 1;
}

} // namespace

void httpsDownload(const std::string& url, const std::filesystem::path& destination, const DownloadOptions& options) {
    auto scheme = schemeOfURL(url);
    if (!scheme || lowercased(*scheme) != "https")
        throw UserError(inQuotes(url) + " is not a secure (https) address.");

    Handle curl = newHandle();
    CURL* h = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    configure(h, url, "https", "https", options.userAgent, options.certificateAuthorities, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.idleTimeout.count()));
    // A transfer that moves less than a byte a second for the idle time is given up.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl takes whole seconds here: 30000 ms gives 30 s, and anything under 2000 ms gives 1 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, options.idleTimeout.count() / 1000)));

    Download download;
    download.handle = h;
    download.options = &options;
    download.destination = destination;
    download.block.reserve(downloadBlockSize + CURL_MAX_WRITE_SIZE);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &downloadHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &download);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &downloadBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &downloadProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &download);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    CURLcode result = curl_easy_perform(h);
    // A callback's stored error comes first; the write-error or abort code curl leaves behind says
    // nothing of its cause.
    if (download.failure) std::rethrow_exception(download.failure);
    // The first address was checked above, so this was a redirect.
    if (result == CURLE_UNSUPPORTED_PROTOCOL) throw RedirectRefusedError(secureRedirectRefused);
    if (result != CURLE_OK) throwTransferError(result, error);
    // A final reply without a body (a redirect with nowhere to go, say) never
    // passed through the checks above.
    if (!download.accepted && !download.accept()) std::rethrow_exception(download.failure);
    if (!download.block.empty() && !download.flush()) std::rethrow_exception(download.failure);
    // release keeps the descriptor from being closed twice; close is checked because a failed
    // write can first show up there.
    if (::close(download.file.release()) != 0)
        throw UserError("The file “" + destination.string() + "” couldn't be written: " + std::strerror(errno) + ".");
}

} // namespace orvo::platform
