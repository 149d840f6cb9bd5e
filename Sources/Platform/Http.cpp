#include "Platform/Http.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace orvo::platform {

namespace {

constexpr long maximumRedirects = 10;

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
    if (body->bytes.size() + length > body->limit) {
        body->overLimit = true;
        return 0; // aborts the transfer
    }
    body->bytes.append(data, length);
    return length;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string megabytes(std::size_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000) + " MB"; }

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
    if (lower != "http" && lower != "https") throw UserError("“" + url + "” is not a web address that can be fetched.");
    const bool secure = lower == "https";

    initialiseOnce();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw TransferError("The request couldn't be started.");
    CURL* h = curl.get();
    Body body{{}, options.maximumBodySize, false};
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, maximumRedirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // safe on worker threads
    if (!options.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maximumBodySize));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    if (options.certificateAuthorities) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.certificateAuthorities->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    CURLcode result = curl_easy_perform(h);
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        // The first address was checked above, so this was a redirect.
        throw RedirectRefusedError(secure
                                       ? "The server sent the secure (https) request on to an address that isn't secure."
                                       : "The server sent the request on to an address that isn't a web address.");
    }
    if (body.overLimit || result == CURLE_FILESIZE_EXCEEDED)
        throw TransferError("The reply was larger than " + megabytes(options.maximumBodySize) + ".");
    if (result == CURLE_OPERATION_TIMEDOUT) throw TransferError("The request timed out.");
    if (result == CURLE_TOO_MANY_REDIRECTS) throw TransferError("The server redirected the request too many times.");
    if (result != CURLE_OK) {
        std::string detail = error[0] ? error : curl_easy_strerror(result);
        while (!detail.empty() && (detail.back() == '.' || detail.back() == '\n')) detail.pop_back();
        throw TransferError("The request failed: " + detail + ".");
    }
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body.bytes);
    return response;
}

} // namespace orvo::platform
