// Local addresses in responses become the share's public origin, also when a match is split across pieces.
#include <gtest/gtest.h>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/Rewrite.h"
#include "tunnel/client/sharing/Vite.h"

using namespace ravlin;

namespace {

php::Object streamHeader(const std::string& host = "site.test:8000") {
    return php::Object{{"type", "http"}, {"host", host}, {"subdomain", "demo"}};
}

client::ViteDevServer vite;

std::unique_ptr<client::Configuration> tunnelConfig(int port) {
    auto config = std::make_unique<client::Configuration>("tunnel.example", port, "secret");
    config->SetServerHost("tunnel.example");
    return config;
}

// Feeds text in the given pieces and returns everything passed on, flush included.
std::string throughStage(client::RewriteStage& stage, const std::vector<std::string_view>& pieces) {
    std::string out;
    for (auto p : pieces) out += stage.write(p, false);
    return out + stage.write("", true);
}

}  // namespace

TEST(Rewrite, LocalURLsAreReplacedAtEveryPieceBoundary) {
    const std::string origin = "https://demo.tunnel.example";
    struct Case {
        std::string localHost, text, expected;
    } cases[] = {
        {"site.test", R"(<a href="http://localhost:8000/x">)", R"(<a href="https://demo.tunnel.example/x">)"},
        {"site.test", "HTTPS://LOCALHOST:8000/a and http://127.0.0.1:80", origin + "/a and " + origin},
        {"site.test", "src='http://[::1]:5173/@vite/client'", "src='" + origin + "/@vite/client'"},
        {"site.test", "url(http://Site.Test:8000/i.png)", "url(" + origin + "/i.png)"},
        // Without a port, and with the local host as a prefix of another name, nothing matches.
        {"site.test", "http://localhost/ http://site.tester:80/", "http://localhost/ http://site.tester:80/"},
        {"site.test", "http://localhost:123456/", "http://localhost:123456/"},
        // Multi-byte host characters; the long s and the Kelvin sign fold to s and k.
        {"bücher.test", "x http://BÜCHER.test:80/y", "x " + origin + "/y"},
        {"kiosk.test", "<http://\u212Aio\u017Fk.test:80>", "<" + origin + ">"},
        {"site.test", "http://localho\u017Ft:8000", origin},
        // Text that only starts like a URL passes unchanged.
        {"site.test", "http://localhost: https://127.0.0.1:x htt", "http://localhost: https://127.0.0.1:x htt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vite.RewriteURLs(c.text, c.localHost, 8000, origin, false), c.expected) << c.text;
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            client::URLStage stage(vite, c.localHost, 8000, origin, false);
            std::string_view t = c.text;
            EXPECT_EQ(throughStage(stage, {t.substr(0, cut), t.substr(cut)}), c.expected) << c.text << " @" << cut;
        }
        client::URLStage bytewise(vite, c.localHost, 8000, origin, false);
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < c.text.size(); ++i) bytes.push_back(std::string_view(c.text).substr(i, 1));
        EXPECT_EQ(throughStage(bytewise, bytes), c.expected) << c.text;
    }
}

TEST(Rewrite, StreamingHoldsBackOnlyWhatMayStillMatch) {
    client::URLStage stage(vite, "site.test", 8000, "https://p.example", false);
    EXPECT_EQ(stage.write("plain text that cannot match ", false), "plain text that cannot match ");
    // A finished match at the end may still grow more port digits.
    EXPECT_EQ(stage.write("see http://localhost:80", false), "see ");
    EXPECT_EQ(stage.write("80/x", false), "https://p.example/x");
    std::string long_(10000, 'a');
    std::string out = stage.write(long_ + "http://site.te", false);
    EXPECT_EQ(out, long_);
    EXPECT_LE(std::string("http://site.te").size(), stage.window());
    EXPECT_EQ(stage.write("", true), "http://site.te");

    // cutShort: what could still become a local URL.
    client::URLStage s(vite, "site.test", 80, "x", false);
    for (std::string_view yes : {"h", "HTT", "https", "http:/", "https://", "http://127.0",
                                 "http://[::1]:", "http://localhost:65535", "http://site.test", "http://\xC5"})
        EXPECT_TRUE(s.cutShort(yes)) << yes;
    for (std::string_view no : {"x", "httpx", "http://other", "http://localhost:123456", "http://localhost/",
                                "http://\xC3", "http://localhost:8a"})
        EXPECT_FALSE(s.cutShort(no)) << no;
}

TEST(Rewrite, CaseFoldingOrbits) {
    EXPECT_EQ(client::simpleFold(U'\u212A'), U'k');
    EXPECT_EQ(client::simpleFold(U'\u017F'), U's');
    EXPECT_EQ(client::simpleFold(U'K'), U'k');
    EXPECT_TRUE(client::foldsTo(U'\u017F', U'S'));
    EXPECT_FALSE(client::foldsTo(U't', U's'));
    // The widest encoding among each character's orbit: s has the 2-byte long s, k the 3-byte Kelvin sign.
    EXPECT_EQ(client::foldLen("s"), 2u);
    EXPECT_EQ(client::foldLen("k"), 3u);
    EXPECT_EQ(client::foldLen("a."), 2u);
    EXPECT_EQ(client::urlWindow("a"), client::foldLen("https://") + client::foldLen("localhost") + 19);

    auto rest = client::foldPrefix("HTTP://x", "http");
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "://x");
    EXPECT_EQ(client::foldPrefix("ht", "http"), std::optional<std::string_view>(""));
    EXPECT_FALSE(client::foldPrefix("hx", "http"));
    // The first byte of the long s may begin an s; the first byte of ü may not.
    EXPECT_TRUE(client::foldPrefix("\xC5", "s"));
    EXPECT_FALSE(client::foldPrefix("\xC3", "s"));
    EXPECT_TRUE(client::foldPrefix("\xE2\x84", "k"));
}

TEST(Rewrite, LiteralStageHoldsBackLessThanItsNeedle) {
    const std::string text = "a http://demo.x b http://demo.x";
    const std::string expected = "a https://demo.x b https://demo.x";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        client::LiteralStage stage("http://demo.x", "https://demo.x");
        std::string_view t = text;
        EXPECT_EQ(throughStage(stage, {t.substr(0, cut), t.substr(cut)}), expected) << cut;
    }
    client::LiteralStage stage("abcd", "X");
    EXPECT_EQ(stage.write("zzabc", false), "zz");
    EXPECT_EQ(stage.write("zabcab", false), "abczabc");
    EXPECT_EQ(stage.write("cd", false), "X");
    EXPECT_EQ(stage.write("", true), "");
}

TEST(Rewrite, WhichBodiesAreRewritten) {
    auto head = [](const std::string& text) { return *psr7::ParseReactResponse(text + "\r\n"); };
    php::Object header = streamHeader();
    struct Case {
        std::string head;
        bool rewritten;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: \tTEXT/CSS ", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/javascript", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Encoding: Identity", true},
        {"HTTP/1.1 206 Partial Content\r\nContent-Type: text/html", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Disposition:  Attachment; filename=a", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip", false},
        {"HTTP/1.1 200 OK\r\nContent-Type: image/png", false},
        {"HTTP/1.1 200 OK", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::shouldRewriteResponseBody(head(c.head), header), c.rewritten) << c.head;
    php::Object noSubdomain{{"type", "http"}, {"host", "site.test"}};
    EXPECT_FALSE(client::shouldRewriteResponseBody(head(cases[0].head), noSubdomain));
}

TEST(Rewrite, HeaderValues) {
    auto securePtr = tunnelConfig(443);
    auto plainPtr = tunnelConfig(8443);
    auto& secure = *securePtr;
    auto& plain = *plainPtr;
    php::Object header = streamHeader();
    struct Case {
        client::Configuration* config;
        std::string value, expected;
    } cases[] = {
        {&secure, "http://localhost:8000/login", "https://demo.tunnel.example/login"},
        {&secure, "http://site.test:8000/a", "https://demo.tunnel.example/a"},
        // The share's host without port, then the public host upgraded to https.
        {&secure, "http://site.test/a", "https://demo.tunnel.example/a"},
        {&secure, "http://demo.tunnel.example/x", "https://demo.tunnel.example/x"},
        {&plain, "</app.css>; rel=preload, <http://localhost:8000/a.js>; rel=preload",
         "</app.css>; rel=preload, <http://demo.tunnel.example:8443/a.js>; rel=preload"},
        {&plain, "/relative", "/relative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client::rewriteHeaderValue(c.value, header, *c.config, vite), c.expected) << c.value;

    EXPECT_EQ(client::replaceURLHost("http://site.test/ http://site.tester/ ftp://site.test.x/ x://site.test:1",
                                     "site.test", "p.example"),
              "http://p.example/ http://site.tester/ ftp://site.test.x/ x://p.example:1");

    // A LAN visitor reaches the share under the LAN address, over http.
    php::Object lan = streamHeader();
    lan.Set("lan_host", "192.0.2.7:8081");
    EXPECT_EQ(client::rewriteHeaderValue("http://localhost:8000/", lan, secure, vite), "http://192.0.2.7:8081/");

    auto head = *psr7::ParseReactResponse(
        "HTTP/1.1 302 Found\r\nlocation: http://localhost:8000/next\r\nLink: <http://127.0.0.1:8000/a>\r\nX: y\r\n");
    auto rewritten = client::rewriteResponseHeaders(head, &header, secure, vite);
    EXPECT_EQ(rewritten.HeaderLine("Location"), "https://demo.tunnel.example/next");
    EXPECT_EQ(rewritten.HeaderLine("Link"), "<https://demo.tunnel.example/a>");
    EXPECT_EQ(client::rewriteResponseHeaders(head, nullptr, secure, vite), head);
}

TEST(Rewrite, BodyRewriterStages) {
    auto securePtr = tunnelConfig(443);
    auto& secure = *securePtr;
    php::Object header = streamHeader();
    // The URL stage, then the public host's scheme upgraded, then (through the dev server) quoted host names.
    auto rewriter = client::newBodyRewriter(header, secure, vite, true, false);
    ASSERT_EQ(rewriter.stages.size(), 3u);
    std::string text = R"(a http://localhost:8000/ b http://demo.tunnel.example/ c {"host":"site.test"})";
    std::string expected =
        R"(a https://demo.tunnel.example/ b https://demo.tunnel.example/ c {"host":"demo.tunnel.example"})";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        auto r = client::newBodyRewriter(header, secure, vite, true, false);
        std::string out = r.write(std::string_view(text).substr(0, cut));
        out += r.write(std::string_view(text).substr(cut));
        out += r.flush();
        EXPECT_EQ(out, expected) << cut;
    }
    php::Object replay;
    auto none = client::newBodyRewriter(replay, secure, vite, false, false);
    EXPECT_TRUE(none.stages.empty());
    EXPECT_EQ(none.write("http://localhost:8000"), "http://localhost:8000");
    EXPECT_EQ(none.flush(), "");
}
