// Which requests belong to a Vite dev server, where it is found (hot file, client scripts in pages and the probe),
// and how requests are turned towards it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Vite.h"
#include "tunnel/client/tests/support/FakeVite.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
using namespace std::chrono_literals;

namespace {

// The text must bring its own blank line. A parse failure is reported here and an empty request
// returned, so the caller goes on without a null dereference.
psr7::Request request(const std::string& raw) {
    auto r = psr7::ParseRequest(raw);
    EXPECT_TRUE(r) << raw;
    return r ? *r : psr7::Request{};
}

// A Vite record whose probe answers from a table of ports and counts its calls.
struct Probed {
    // Holds every call in order, repeats included, so its size tells whether a candidate was asked
    // twice.
    std::vector<client::ViteServer> probes;
    std::set<int> answering;
    // The probe captures this, so a Probed must stay where it was built; a copy would go on
    // recording into the original.
    client::ViteDevServer vite{[this](client::ViteServer s) -> dial::task<bool> {
        probes.push_back(s);
        co_return answering.contains(s.port);
    }};

    // The page through one discovering stage, split at the given offset; the discoveries of each piece are
    // probed before the next.
    std::string page(std::string_view text, std::size_t cut, int sitePort = 8000) {
        ravlin::testing::IoThread io;
        auto stage = vite.urlRewriter("site.test", sitePort, "https://demo.example", true);
        return io.run([&]() -> dial::task<std::string> {
            std::string out = stage->write(text.substr(0, cut), false);
            co_await stage->discoverPending();
            out += stage->write(text.substr(cut), false);
            co_await stage->discoverPending();
            // The empty last piece marks the end and brings out whatever the stage still held
            // back, such as a tag cut off in the middle.
            out += stage->write("", true);
            co_await stage->discoverPending();
            co_return out;
        }());
    }
};

}  // namespace

TEST(Vite, DevServerPaths) {
    // The path is judged after decoding, and being under a routed folder is not enough. Parent
    // steps, backslashes, encoded slashes and null bytes are refused there too, and so are hidden
    // names such as "/resources/.env", while the ".vite" folder inside node_modules passes.
    struct Case {
        std::string path;
        bool routed;
    } cases[] = {
        {"/@vite/client", true},
        {"/@vite/env", true},
        {"/@react-refresh", true},
        {"/@vite/client/", false},
        {"/@vite//client", false},
        {"/%40vite/client", true},
        {"/%2540vite/client", true},
        {"/node_modules%2Fx", false},
        {"/node_modules%252Fx", false},
        {"/node_modules\\x", false},
        {"/@fs/home/u/app/node_modules/v/x.js", true},
        {"/@fs/home/.cache/node_modules/x", false},
        {"/@fs/etc/hosts", false},
        {"/@id/c:/x", false},
        {"/@id/virtual-module", true},
        {"/@id/.hidden/x", false},
        {"/resources/js/app.js", true},
        {"/resources/.env", false},
        {"/__quandor_vite_plugin__/x", true},
        {"/node_modules/.vite/deps/x.js", true},
        {"/node_modules", false},
        {"/resources/../.env", false},
        {"/resources/%2e%2e/.env", false},
        {"/resources/js/%00x", false},
        {"/app.js", false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(client::isVitePath(c.path), c.routed) << c.path;
    // Decoding is repeated: %2540 becomes %40 and that becomes @. Stopping after one round would
    // leave a path that looks unrelated to Vite.
    EXPECT_EQ(client::canonicalPath("/%2540vite/client"), "/@vite/client");
    // A single round: %41 is A, while %4g and the two percent signs before the 2 are not valid
    // escapes and stay as they are.
    EXPECT_EQ(client::percentDecode("%41%4g%%2"), "A%4g%%2");
}

TEST(Vite, HotReloadSocket) {
    // Ends without the blank line, so each check below can add its protocol header and then close
    // the head.
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: a\r\nupgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    EXPECT_TRUE(client::isViteSocket(request(upgrade + "Sec-WebSocket-Protocol: vite-hmr\r\n\r\n")));
    // The header's name and its value are matched without regard to case, and blanks around the
    // value are ignored.
    EXPECT_TRUE(client::isViteSocket(request(upgrade + "sec-websocket-protocol:  Vite-Ping \r\n\r\n")));
    EXPECT_FALSE(client::isViteSocket(request(upgrade + "Sec-WebSocket-Protocol: chat\r\n\r\n")));
    EXPECT_FALSE(client::isViteSocket(request(upgrade + "\r\n")));
    std::string other = upgrade;
    // Replaces the five characters "GET /" and so changes only the path, from "/" to "/x". The
    // socket counts only at the root.
    other.replace(0, 5, "GET /x");
    EXPECT_FALSE(client::isViteSocket(request(other + "Sec-WebSocket-Protocol: vite-hmr\r\n\r\n")));
    // Tokens are compared whole, across all values and without regard to case.
    EXPECT_TRUE(client::hasToken({"a, b", " Upgrade "}, "upgrade"));
    EXPECT_FALSE(client::hasToken({"upgrades"}, "upgrade"));
}

TEST(Vite, HotFileIsReadOnceItExists) {
    std::string folder = plix::testing::makeTempDir("site");
    std::string hot = folder + "/hot";
    client::ViteDevServer vite;
    vite.SetHotFilePath(hot);
    // The second path is ignored. The file written below lies at the first one and is still found.
    vite.SetHotFilePath(folder + "/other");
    auto viteClient = request("GET /@vite/client?t=1 HTTP/1.1\r\nHost: site.test\r\n\r\n");
    // Without a dev server the client script is the site's business.
    EXPECT_FALSE(vite.get());
    EXPECT_FALSE(vite.ShouldHandle(viteClient));
    // The file appears after get() has already come back empty, so a missing file must not be
    // remembered as a final answer. The blanks around the address are trimmed.
    plix::testing::writeFile(hot, " http://[::1]:5173\n");
    ASSERT_TRUE(vite.get());
    EXPECT_EQ(*vite.get(), (client::ViteServer{"http", "[::1]", 5173}));
    EXPECT_TRUE(vite.ShouldHandle(viteClient));
    EXPECT_FALSE(vite.ShouldHandle(request("GET /app.js HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    auto routed = vite.RewriteRequest(viteClient);
    ASSERT_TRUE(routed) << routed.error();
    // The path and query are carried over unchanged; only scheme, host and port come from the hot
    // file.
    EXPECT_EQ(routed->second.String(), "http://[::1]:5173/@vite/client?t=1");
    // The Host header says localhost although the connection goes to [::1].
    EXPECT_EQ(routed->first.HeaderLine("Host"), "localhost");

    // A hot file without scheme, host and port is read once and then left alone.
    std::string badHot = folder + "/bad";
    client::ViteDevServer bad;
    bad.SetHotFilePath(badHot);
    plix::testing::writeFile(badHot, "localhost");
    EXPECT_FALSE(bad.get());
    // The file is valid now, but the failed reading stands. Only set() brings in a server after
    // that.
    plix::testing::writeFile(badHot, "http://localhost:5173");
    EXPECT_FALSE(bad.get());
    // A later discovery still counts.
    bad.set("http", "localhost", 5174);
    EXPECT_TRUE(bad.ShouldHandle(viteClient));
}

TEST(Vite, ScriptSourcesInPagesAreProbed) {
    const std::string page = R"(<script type="module" src="http://localhost:5173/@vite/client"></script>)";
    const std::string rewritten = R"(<script type="module" src="https://demo.example/@vite/client"></script>)";
    // Cuts the page at every offset, both ends included, so the tag, the attribute and the address
    // are each split at every place. The output and the single probe must not depend on where the
    // pieces meet.
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        Probed p;
        p.answering = {5173};
        EXPECT_EQ(p.page(page, cut), rewritten) << cut;
        ASSERT_EQ(p.probes.size(), 1u) << cut;
        EXPECT_EQ(p.probes[0], (client::ViteServer{"http", "localhost", 5173}));
        // The server that answered is kept, so later requests can be routed to it.
        EXPECT_EQ(p.vite.get(), p.probes[0]);
    }
    struct Case {
        std::string page;
        std::size_t probes;
    } cases[] = {
        // Not a script source, not the client path, or the site's own port: no probe.
        {R"(<a href="http://localhost:5173/@vite/client">)", 0},
        {R"(<script src="http://localhost:5173/app.js">)", 0},
        {R"(<script src="http://localhost:8000/@vite/client">)", 0},
        // SRC= in capitals and single quotes count; the candidate is lower-cased.
        {R"(<script SRC='HTTP://LOCALHOST:5174/@vite/client'>)", 1},
        // Every refused candidate is probed once, three at most.
        {R"(<script src="http://localhost:1/@vite/client"><script src="http://localhost:1/@vite/client">)"
         R"(<script src="http://localhost:2/@vite/client"><script src="http://localhost:3/@vite/client">)"
         R"(<script src="http://localhost:4/@vite/client">)",
         3},
        // Once one answers, the page stops discovering.
        {R"(<script src="http://localhost:1/@vite/client"><script src="http://localhost:5173/@vite/client">)"
         R"(<script src="http://localhost:2/@vite/client">)",
         2},
    };
    for (const auto& c : cases) {
        Probed p;
        // Only 5173 answers; every other port in the cases is refused. In the page with five
        // scripts, port 1 is asked once despite appearing twice, then 2 and 3, and port 4 is
        // beyond the limit.
        p.answering = {5173};
        p.page(c.page, c.page.size() / 2);
        EXPECT_EQ(p.probes.size(), c.probes) << c.page;
    }
    Probed upper;
    // Index 3 is the page with SRC in capitals; a case inserted before it would shift that.
    upper.page(cases[3].page, 0);
    ASSERT_EQ(upper.probes.size(), 1u);
    EXPECT_EQ(upper.probes[0], (client::ViteServer{"http", "localhost", 5174}));
    // The known dev server is not probed again.
    Probed known;
    // Set before the page runs, so the script's address matches a server already known.
    known.vite.set("http", "localhost", 5173);
    known.page(page, 10);
    EXPECT_TRUE(known.probes.empty());
}

TEST(Vite, ProbeAsksForTheClientScript) {
    ravlin::testing::IoThread io;
    // The timeout is a parameter so that the silent server below can be given up after 300 ms and
    // does not cost the full two seconds.
    auto probe = [&](int port, std::chrono::milliseconds timeout = 2000ms) {
        return io.run(client::probeViteClient("http", "127.0.0.1", port, php::Value("127.0.0.1"), timeout));
    };
    ravlin::testing::FakeVite vite;
    EXPECT_TRUE(probe(vite.port()));
    // Asserted and not merely expected, since the next line reads the first request.
    ASSERT_TRUE(vite.waitForRequests(1));
    // Compared as a whole, so any change to the probe's request text shows here.
    EXPECT_EQ(vite.requests()[0], client::viteProbeRequest);
    ravlin::testing::FakeVite missing(ravlin::testing::FakeVite::Mode::notFound);
    EXPECT_FALSE(probe(missing.port()));
    ravlin::testing::FakeVite plain(ravlin::testing::FakeVite::Mode::plain);
    EXPECT_FALSE(probe(plain.port()));
    ravlin::testing::FakeVite silent(ravlin::testing::FakeVite::Mode::silent);
    EXPECT_FALSE(probe(silent.port(), 300ms));
    // The port was free a moment ago, so the connection itself should fail; that too must come
    // back as false and not as an error.
    EXPECT_FALSE(probe(ravlin::testing::freePort()));
    // Brackets around a host are taken off before dialling.
    EXPECT_TRUE(io.run(client::probeViteClient("http", "[127.0.0.1]", vite.port(), php::Value("127.0.0.1"), 2s)));
}
