/*
 * Runs `platform::httpGet` and `platform::httpsDownload` against a local `TestHttpServer` whose
 * handler picks a reply by request target and records every request. Plain requests are checked
 * for status and body, the user agent, the absence of a cookie header, redirects, and a body size
 * limit. Any address whose scheme is neither http nor https is refused, even when it arrives by
 * redirect, and a secure request is never sent on to a plain address. Downloads stream into a new
 * file with a progress report per block, and they enforce the size limit on both the declared and
 * the received length. A download also requires status 200 and a certificate from the given
 * authority, never overwrites an existing file, and stops on a stop token.
 */
#include "Platform/Http.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestHttpServer.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <stop_token>

using namespace orvo;
using test::TestHttpServer;
namespace fs = std::filesystem;

namespace {

// A 200 reply with no extra headers.
TestHttpServer::Reply ok(std::string body) { return {200, std::move(body), {}}; }
// A 302 reply whose only header is `Location`, which may be relative or a full address.
TestHttpServer::Reply redirect(const std::string& to) { return {302, "", {{"Location", to}}}; }

// Trusts only the test's own certificate file as authority, so the secure server's certificate is
// verified against it.
platform::HttpOptions trusting(const test::TestCertificate& certificate) {
    platform::HttpOptions options;
    options.userAgent = "OrvoClean";
    options.timeout = std::chrono::seconds(5);
    options.certificateAuthorities = certificate.certificateFile();
    return options;
}

} // namespace

TEST(Http, ReturnsStatusAndBodyAndSendsTheUserAgent) {
    TestHttpServer server([](const TestHttpServer::Request& request) {
        if (request.target == "/empty") return TestHttpServer::Reply{204, "", {}};
        if (request.target == "/missing") return TestHttpServer::Reply{404, "not here", {}};
        return ok("feed body");
    });
    platform::HttpOptions options;
    options.userAgent = "OrvoClean";
    auto reply = platform::httpGet(server.url("/feed.json"), options);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "feed body");
    EXPECT_EQ(platform::httpGet(server.url("/empty"), options).status, 204);
    EXPECT_EQ(platform::httpGet(server.url("/missing"), options).status, 404);
    // The server records the three calls in order; header names are looked up in lower case.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers["user-agent"], "OrvoClean");
    EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
}

TEST(Http, APlainRequestFollowsRedirectsAndALongReplyIsRefused) {
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        if (request.target == "/old") return redirect("/new");
        if (request.target == "/big") return ok(std::string(2000, 'x'));
        return ok("moved here");
    });
    platform::HttpOptions options;
    EXPECT_EQ(platform::httpGet(server.url("/old"), options).body, "moved here");
    // 1000 is below the 2000-byte `/big` body, so the transfer fails instead of returning a cut
    // body.
    options.maximumBodySize = 1000;
    EXPECT_THROW(platform::httpGet(server.url("/big"), options), platform::TransferError);
}

TEST(Http, OnlyWebAddressesAreEverFetched) {
    test::TempFolder tmp;
    auto secret = tmp.write("secret", "local file");
    // A local file path, ftp, gopher and a bare path are all refused with `UserError`.
    for (std::string url : {"file://" + secret.string(), std::string("ftp://127.0.0.1/x"), std::string("/etc/passwd"),
                            std::string("gopher://127.0.0.1:70/")})
        EXPECT_THROW(platform::httpGet(url, {}), UserError) << url;

    // Nor by a redirect from a plain request.
    TestHttpServer server([&](const TestHttpServer::Request&) { return redirect("file://" + secret.string()); });
    // The redirect to a local file surfaces as `RedirectRefusedError`, not as the file's content.
    EXPECT_THROW(platform::httpGet(server.url("/"), {}), platform::RedirectRefusedError);
}

TEST(Http, ASecureRequestIsNeverSentOnToAPlainAddress) {
    test::TempFolder tmp;
    test::TestCertificate certificate(tmp / "authority.pem");
    // The plain server would answer with the feed: it must never be asked.
    TestHttpServer plain([](const TestHttpServer::Request&) { return ok("{\"version\":\"9\"}"); });
    // Captured by reference in the secure handler, so `/to-plain` redirects to this plain server.
    std::string plainFeed = plain.url("/feed.json");
    TestHttpServer secure(
        [&](const TestHttpServer::Request& request) {
            if (request.target == "/to-plain") return redirect(plainFeed);
            if (request.target == "/to-secure") return redirect("/final");
            return ok("secure body");
        },
        &certificate);

    // The test's own authority is trusted, and a secure redirect is followed.
    auto reply = platform::httpGet(secure.url("/to-secure"), trusting(certificate));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "secure body");

    // The secure server sees three requests, for `/to-secure`, `/final` and `/to-plain`, and the
    // plain server sees none. So the refusal happens before the redirect is followed.
    EXPECT_THROW(platform::httpGet(secure.url("/to-plain"), trusting(certificate)), platform::RedirectRefusedError);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(secure.requests().size(), 3u);

    // Without trusting the test's authority the certificate is refused.
    test::TestCertificate stranger(tmp / "stranger.pem");
    // A certificate from an unrelated authority fails verification, which surfaces as
    // `TransferError`.
    EXPECT_THROW(platform::httpGet(secure.url("/final"), trusting(stranger)), platform::TransferError);
}

TEST(Http, SchemeOfURL) {
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
    };
    // The scheme is returned as written, an empty string marks a relative reference, and `nullopt`
    // marks text that doesn't parse as a URL: a space, a newline or an unclosed bracket.
    for (const auto& [text, scheme] : std::vector<Case>{
             {"https://example.com/feed.json", "https"},
             {"HTTPS://example.com/", "HTTPS"}, // as written: callers compare exactly
             {"http://example.com", "http"},
             {"example.com/feed.json", ""}, // a relative reference
             {"/feed.json", ""},
             {"", std::nullopt},
             {"https://exa mple.com/", std::nullopt},
             {"https://example.com/\n", std::nullopt},
             {"https://[::1/", std::nullopt},
         })
        EXPECT_EQ(platform::schemeOfURL(text), scheme) << text;
}

// http and https match in any letter case; a look-alike such as `httpx`, a relative name or an
// unparseable address do not match.
TEST(Http, OnlyHttpAndHttpsAreWebAddresses) {
    for (const char* text : {"https://example.com/feed", "HTTP://example.com", "hTtPs://e/x?y=1"})
        EXPECT_TRUE(platform::isWebAddress(text)) << text;
    for (const char* text : {"file:///etc/passwd", "ftp://example.com/", "httpx://e/", "feed.xml", "", "https://exa mple/"})
        EXPECT_FALSE(platform::isWebAddress(text)) << text;
}

namespace {

// Sets a size cap `maximum`, a ten-second timeout and trust in the test authority only.
platform::DownloadOptions downloading(const test::TestCertificate& certificate, std::uint64_t maximum) {
    platform::DownloadOptions options;
    options.userAgent = "OrvoClean";
    options.timeout = std::chrono::seconds(10);
    options.maximumSize = maximum;
    options.certificateAuthorities = certificate.certificateFile();
    return options;
}

// With `declared` false the server sends no length, and the progress callback then reports -1 as
// the declared size.
TestHttpServer::Reply body(std::string bytes, bool declared) {
    TestHttpServer::Reply reply{200, std::move(bytes), {}};
    reply.declareLength = declared;
    return reply;
}

} // namespace

TEST(HttpsDownload, StreamsTheBodyIntoANewFileInBlocksAndReportsEachBlock) {
    test::TempFolder tmp;
    test::TestCertificate certificate(tmp / "authority.pem");
    // Three full blocks plus 123 bytes, so the last block is partial.
    std::string bytes(3 * platform::downloadBlockSize + 123, '\0');
    // The byte pattern changes with position, so a dropped, repeated or reordered block would show
    // in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        if (request.target == "/moved") return redirect("/release.tar.xz");
        return body(bytes, request.target != "/undeclared");
    }, &certificate);

    // Direct, through a redirect, and without a declared length; each must give the same bytes.
    for (const char* target : {"/release.tar.xz", "/moved", "/undeclared"}) {
        SCOPED_TRACE(target);
        auto options = downloading(certificate, 1 << 20);
        std::vector<std::pair<std::uint64_t, std::int64_t>> reports;
        options.onProgress = [&](std::uint64_t written, std::int64_t declared) { reports.emplace_back(written, declared); };
        // Strips the leading slash from the target, so `/moved` writes to `moved.out`.
        const auto file = tmp / (std::string(target + 1) + ".out");
        platform::httpsDownload(server.url(target), file, options);
        EXPECT_EQ(test::readFile(file), bytes);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, bytes.size());
        const std::int64_t declared = std::string(target) == "/undeclared" ? -1 : static_cast<std::int64_t>(bytes.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].second, declared);
            // Every report before the last has at least one more block written; the third, for
            // example, has at least `3 * downloadBlockSize`. So reports come at most once per
            // block.
            if (i + 1 < reports.size()) {
                EXPECT_GE(reports[i].first, platform::downloadBlockSize * (i + 1));
            }
        }
    }
    EXPECT_EQ(server.requests().front().headers["user-agent"], "OrvoClean");
}

TEST(HttpsDownload, TheLimitHoldsForTheDeclaredLengthBeforeAnyBodyAndForTheBytesThatArrive) {
    test::TempFolder tmp;
    test::TestCertificate certificate(tmp / "authority.pem");
    constexpr std::uint64_t limit = 200'000;
    TestHttpServer server([&](const TestHttpServer::Request& request) {
        // The reply declares `limit + 1` bytes but carries only `short`, so only the header can
        // cause the refusal.
        if (request.target == "/declared-over") {
            auto reply = body("short", true);
            reply.declaredLength = limit + 1;
            return reply;
        }
        // Exactly `limit` bytes with no declared length is accepted, so the limit is inclusive.
        if (request.target == "/at-limit") return body(std::string(limit, 'a'), false);
        return body(std::string(limit + 1, 'a'), false);
    }, &certificate);
    const auto options = downloading(certificate, limit);

    // Refused on the head alone: the file is never made.
    EXPECT_THROW(platform::httpsDownload(server.url("/declared-over"), tmp / "a", options), platform::TooLargeError);
    EXPECT_FALSE(fs::exists(tmp / "a"));

    platform::httpsDownload(server.url("/at-limit"), tmp / "b", options);
    EXPECT_EQ(fs::file_size(tmp / "b"), limit);

    // With no declared length the overflow is caught while streaming. The file is left in place,
    // and it never holds more than `limit` bytes.
    EXPECT_THROW(platform::httpsDownload(server.url("/over"), tmp / "c", options), platform::TooLargeError);
    EXPECT_LE(fs::file_size(tmp / "c"), limit);
}

TEST(HttpsDownload, OnlyHttpsWithAVerifiedCertificateAndStatus200) {
    test::TempFolder tmp;
    test::TestCertificate certificate(tmp / "authority.pem");
    TestHttpServer plain([](const TestHttpServer::Request&) { return ok("plain bytes"); });
    const std::string plainURL = plain.url("/release.tar.xz");
    TestHttpServer secure([&](const TestHttpServer::Request& request) {
        if (request.target == "/to-plain") return redirect(plainURL);
        if (request.target == "/missing") return TestHttpServer::Reply{404, "not here", {}};
        // A 302 without `Location` has nowhere to go and is reported as a status error.
        if (request.target == "/nowhere") return TestHttpServer::Reply{302, "", {}};
        return ok("secure bytes");
    }, &certificate);
    const auto options = downloading(certificate, 1000);

    // A plain address is refused before any request, as the empty request list of the plain server
    // shows.
    EXPECT_THROW(platform::httpsDownload(plainURL, tmp / "a", options), UserError);
    EXPECT_THROW(platform::httpsDownload(secure.url("/to-plain"), tmp / "b", options), platform::RedirectRefusedError);
    EXPECT_TRUE(plain.requests().empty());
    // Caught explicitly so that the status carried by the error can be checked.
    try {
        platform::httpsDownload(secure.url("/missing"), tmp / "c", options);
        ADD_FAILURE() << "a 404 was taken";
    } catch (const platform::HttpStatusError& error) {
        EXPECT_EQ(error.status, 404);
    }
    EXPECT_THROW(platform::httpsDownload(secure.url("/nowhere"), tmp / "d", options), platform::HttpStatusError);
    test::TestCertificate stranger(tmp / "stranger.pem");
    EXPECT_THROW(platform::httpsDownload(secure.url("/x"), tmp / "e", downloading(stranger, 1000)),
                 platform::TransferError);
    // None of the failed downloads leaves a file behind.
    for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_FALSE(fs::exists(tmp / name)) << name;

    // An existing file is never written over.
    auto existing = tmp.write("f", "mine");
    // The existing file is refused with `UserError`, and its contents stay as they were.
    EXPECT_THROW(platform::httpsDownload(secure.url("/x"), existing, options), UserError);
    EXPECT_EQ(test::readFile(existing), "mine");

    // The stop is requested before the call, so the download ends with `CancellationError`.
    std::stop_source stop;
    stop.request_stop();
    auto stopped = options;
    stopped.stop = stop.get_token();
    EXPECT_THROW(platform::httpsDownload(secure.url("/x"), tmp / "g", stopped), CancellationError);
}
