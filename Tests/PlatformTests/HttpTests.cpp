#include "Platform/Http.hpp"
#include "Support/TempFolder.hpp"
#include "Support/TestHttpServer.hpp"

#include <gtest/gtest.h>

using namespace orvo;
using test::TestHttpServer;

namespace {

TestHttpServer::Reply ok(std::string body) { return {200, std::move(body), {}}; }
TestHttpServer::Reply redirect(const std::string& to) { return {302, "", {{"Location", to}}}; }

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
    options.maximumBodySize = 1000;
    EXPECT_THROW(platform::httpGet(server.url("/big"), options), platform::TransferError);
}

TEST(Http, OnlyWebAddressesAreEverFetched) {
    test::TempFolder tmp;
    auto secret = tmp.write("secret", "local file");
    for (std::string url : {"file://" + secret.string(), std::string("ftp://127.0.0.1/x"), std::string("/etc/passwd"),
                            std::string("gopher://127.0.0.1:70/")})
        EXPECT_THROW(platform::httpGet(url, {}), UserError) << url;

    // Nor by a redirect from a plain request.
    TestHttpServer server([&](const TestHttpServer::Request&) { return redirect("file://" + secret.string()); });
    EXPECT_THROW(platform::httpGet(server.url("/"), {}), platform::RedirectRefusedError);
}

TEST(Http, ASecureRequestIsNeverSentOnToAPlainAddress) {
    test::TempFolder tmp;
    test::TestCertificate certificate(tmp / "authority.pem");
    // The plain server would answer with the feed: it must never be asked.
    TestHttpServer plain([](const TestHttpServer::Request&) { return ok("{\"version\":\"9\"}"); });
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

    EXPECT_THROW(platform::httpGet(secure.url("/to-plain"), trusting(certificate)), platform::RedirectRefusedError);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(secure.requests().size(), 3u);

    // Without trusting the test's authority the certificate is refused.
    test::TestCertificate stranger(tmp / "stranger.pem");
    EXPECT_THROW(platform::httpGet(secure.url("/final"), trusting(stranger)), platform::TransferError);
}

TEST(Http, SchemeOfURL) {
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
    };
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

TEST(Http, OnlyHttpAndHttpsAreWebAddresses) {
    for (const char* text : {"https://example.com/feed", "HTTP://example.com", "hTtPs://e/x?y=1"})
        EXPECT_TRUE(platform::isWebAddress(text)) << text;
    for (const char* text : {"file:///etc/passwd", "ftp://example.com/", "httpx://e/", "feed.xml", "", "https://exa mple/"})
        EXPECT_FALSE(platform::isWebAddress(text)) << text;
}
