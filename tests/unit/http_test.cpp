/*
 * Checks the HTTP client against a scripted local server that answers with queued responses in
 * order and records each request it gets. The first test sends three requests through one server
 * and then reads the recorded ones back, so its enqueue order must match its fetch order. The
 * other tests cover charset decoding, URL and segment escaping, stall timeouts and non-HTTP
 * schemes.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/http.hpp"
#include "support/lib/scripted_http_server.hpp"

namespace cairnote {
namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedResponse;

TEST(HttpTest, MethodsBodiesAndBasicAuthorisation) {
    ScriptedHttpServer server;
    // Replies are used in enqueue order: the 207 answers the PROPFIND, the empty 201 the PUT and
    // the chunked archive the GET.
    server.enqueue(ScriptedResponse::text(207, "<multistatus/>", "application/xml"));
    server.enqueue(ScriptedResponse::text(201, ""));
    server.enqueue(ScriptedResponse::chunked(200, "application/zip").chunk("PK").chunk("\x03\x04").end());

    core::http::Request propfind;
    propfind.method = "PROPFIND";
    propfind.url = server.url() + "/dav/";
    propfind.headers = {{"Depth", "1"}, {"Content-Type", "application/xml"}};
    propfind.body = "<propfind/>";
    // The user name is non-ASCII and the password holds a colon. The expected header joins them
    // with one colon and base64-encodes the bytes with nothing escaped.
    propfind.basic_auth = core::http::BasicAuth{"用户", "p:w"};
    auto listed = core::http::fetch(propfind);
    ASSERT_TRUE(listed) << listed.error().description;
    EXPECT_EQ(listed->status, 207);
    EXPECT_EQ(listed->body, "<multistatus/>");
    EXPECT_EQ(listed->headers.at("content-type"), "application/xml");

    core::http::Request put;
    put.method = "PUT";
    put.url = server.url() + "/dav/a.zip";
    // The explicit length keeps the leading NUL byte, which the C-string constructor would stop
    // at, so a binary body must be sent whole.
    put.body = std::string("\0zip", 4);
    ASSERT_EQ(core::http::fetch(put)->status, 201);

    core::http::Request get;
    get.url = server.url() + "/dav/a.zip";
    EXPECT_EQ(core::http::fetch(get)->body, "PK\x03\x04");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PROPFIND");
    EXPECT_EQ(requests[0].header("Depth"), "1");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic " + core::base64_encode("用户:p:w"));
    EXPECT_EQ(requests[0].body, "<propfind/>");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, std::string("\0zip", 4));
    EXPECT_FALSE(requests[1].header("Content-Type"));  // none of curl's own
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_TRUE(requests[2].body.empty());
    EXPECT_FALSE(requests[2].header("Authorization"));
}

TEST(HttpTest, BodyTextFollowsTheNamedCharset) {
    EXPECT_EQ(core::http::body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "café");
    EXPECT_EQ(core::http::body_text("\xD6\xD0\xCE\xC4", "text/html; charset=\"GBK\""), "中文");
    // With no content type, and with an unknown charset name, the bytes are read as UTF-8 and the
    // invalid byte becomes U+FFFD.
    EXPECT_EQ(core::http::body_text("ok\xFF", std::nullopt), "ok\uFFFD");
    EXPECT_EQ(core::http::body_text("ok\xFF", "text/plain; charset=no-such-set"), "ok\uFFFD");
}

TEST(HttpTest, UrlTextAndPathSegments) {
    struct Case {
        const char* url;
        const char* escaped;
    };
    const Case urls[] = {
        {"http://h/dav/a b", "http://h/dav/a%20b"},
        {"http://h/我的/x", "http://h/%E6%88%91%E7%9A%84/x"},
        {"http://h/a%20b?q=1#f", "http://h/a%20b?q=1#f"},  // what is already encoded stays
        {"http://h/<\"x\">", "http://h/%3C%22x%22%3E"},
    };
    for (const auto& c : urls) EXPECT_EQ(core::http::escape_url(c.url), c.escaped) << c.url;

    // A segment is encoded for use as a single path step. Slash and percent are escaped too, and a
    // name made only of one or two dots is written as escapes, while letters and - _ . ~ inside a
    // longer name stay.
    const Case segments[] = {
        {"qv-sync-a_b.~zip", "qv-sync-a_b.~zip"},
        {"../x.zip", "..%2Fx.zip"},
        {"a%2Fb", "a%252Fb"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"", ""},
        {"我 x", "%E6%88%91%20x"},
    };
    for (const auto& c : segments) EXPECT_EQ(core::http::encode_path_segment(c.url), c.escaped) << c.url;
}

TEST(HttpTest, AStalledTransferIsGivenUp) {
    ScriptedHttpServer server;
    // hold() leaves the connection open after the first chunk with nothing more sent, so only the
    // stall limit can end the transfer.
    server.enqueue(ScriptedResponse::chunked(200, "text/plain").chunk("first").hold());
    core::http::Request request;
    request.url = server.url() + "/slow";
    request.stall_seconds = 1;
    auto result = core::http::fetch(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, core::http::Failure::Kind::Timeout) << result.error().description;
}

TEST(HttpTest, OnlyHttpAndHttpsAreSpoken) {
    core::http::Request request;
    request.url = "file:///etc/passwd";
    auto result = core::http::fetch(request);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().description.empty());
}

}  // namespace
}  // namespace cairnote
