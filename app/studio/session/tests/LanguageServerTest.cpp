// The PHP language-server bridge: the frame reader over chosen splits and broken lengths, and real sessions with
// our ventrolo_lsp companion and php8.2: a syntax error reaching the page as a diagnostic, the companion's
// misbehaving modes, the 30 s grace on the host's recorded clock, and a server that stops reading while another
// site's messages go on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

#include "app/base/TessikConfig.h"
#include "app/studio/handlers/LanguageServerProcess.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using namespace std::chrono_literals;

// Tests the bridge in two layers. The frame tests hand byte streams to a LspFrameReader and
// compare its verdict, the bodies it yields and the bytes it keeps, with no process involved. The
// session tests act as a page: lsp.start launches the companion, lsp.tx carries messages to it,
// and lsp.ready, lsp.rx and lsp.exit are read back from a recording socket. The companion's test
// mode travels in an environment variable, so it has to be set before the lsp.start that launches
// the process.
QByteArray framed(const QByteArray& body) { return LanguageServerProcess::frame(body); }

TEST(LspFrames, FramesAreReadWhereverTheReadsSplitThemAndWhateverHeadersSurroundTheLength) {
    // The second frame is written by hand: a foreign header comes first, the length header is in
    // lower case without a space, and its body is 7 bytes long.
    const QByteArray stream = framed(R"({"id":1})") + "X-Other: 1\r\ncontent-length:7\r\n\r\n[1,2,3]";
    // The first cut falls at every byte, the second moves on in steps of 7 to keep the number of
    // pairs down. Equal cuts make the middle piece empty, so appending nothing must do no harm.
    for (qsizetype first = 0; first <= stream.size(); ++first)
        for (qsizetype second = first; second <= stream.size(); second += 7) {
            // A reader keeps unread bytes between appends, so each pair of cuts needs a fresh one.
            LspFrameReader reader;
            QList<Json> bodies;
            ASSERT_TRUE(reader.append(stream.left(first), bodies));
            ASSERT_TRUE(reader.append(stream.mid(first, second - first), bodies));
            ASSERT_TRUE(reader.append(stream.mid(second), bodies));
            ASSERT_EQ(bodies, (QList<Json>{Json{{"id", 1}}, Json::array({1, 2, 3})})) << first << " " << second;
            EXPECT_EQ(reader.buffered(), 0);
        }

    // The bytes left over can be counted by hand. "Content-Length: 10" and its blank line take 22
    // bytes, and 4 bytes of body make 26. With the eight digits of 67108864 the header takes 28,
    // and 2 bytes of body make 30. One byte more in the length, 67108865, is refused.
    struct Case {
        const char* name;
        QByteArray bytes;
        // The expected return value of append: false means the stream cannot be read any further,
        // and in these cases the buffer is then empty as well.
        bool sound;
        QList<Json> bodies;
        qsizetype left;
    } cases[] = {
        {"a block without a length is consumed", "X-A: b\r\n\r\n" + framed("{}"), true, {Json::object()}, 0},
        {"the last length wins", "Content-Length: 99\r\nContent-Length: 2\r\n\r\n{}", true, {Json::object()}, 0},
        {"a length that is not a number reads as 0",
         "Content-Length: 2x\r\n\r\n" + framed("[]"),
         true,
         {Json::array()},
         0},
        {"a body that is not an object or array is dropped",
         framed("42") + framed("nope") + framed("[0]"),
         true,
         {Json::array({0})},
         0},
        {"a header that is not UTF-8 empties the buffer", "Content-Length: \xff\r\n\r\n{}", true, {}, 0},
        {"a partial frame waits", "Content-Length: 10\r\n\r\n{\"a\"", true, {}, 26},
        {"a negative length breaks the stream", "Content-Length: -1\r\n\r\n" + framed("{}"), false, {}, 0},
        {"an overflowing length breaks the stream", "Content-Length: 99999999999999999999\r\n\r\n{}", false, {}, 0},
        {"a length past 64 MiB breaks the stream", "Content-Length: 67108865\r\n\r\n{}", false, {}, 0},
        {"exactly 64 MiB waits for its body", "Content-Length: 67108864\r\n\r\n{}", true, {}, 30},
        {"a header without end breaks the stream", QByteArray(70000, 'h'), false, {}, 0},
    };
    for (const Case& c : cases) {
        LspFrameReader reader;
        QList<Json> bodies;
        EXPECT_EQ(reader.append(c.bytes, bodies), c.sound) << c.name;
        EXPECT_EQ(bodies, c.bodies) << c.name;
        EXPECT_EQ(reader.buffered(), c.left) << c.name;
    }
}

// A site "shop" in a parked folder, and the companion as the application's ventrolo_lsp.
class LanguageServer : public RecordedSession {
protected:
    // The session finds its server through the resources folder, so the link and the variable must
    // be in place before a test sends lsp.start. The link goes into a new folder because symlink
    // fails when the name already exists.
    void SetUp() override {
        RecordedSession::SetUp();
        parked = parkSites({"shop", "blog"});
        resources = QString::fromStdString(plix::testing::makeTempDir("resources"));
        ASSERT_EQ(::symlink(VENTROLO_LSP, QFile::encodeName(resources + "/ventrolo_lsp").constData()), 0);
        qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
    }
    // The order matters: kill the servers, wait until no session reports one running, then let go
    // of the second session, and leave the base class for last because it takes down what the
    // sessions run on. The variables are unset because they belong to the whole process and would
    // reach later tests.
    void TearDown() override {
        onQueue([&] {
            // The second session is null in the tests that use one site, and a session may have no
            // server, so both are checked.
            for (auto& s : {session, other})
                if (s && s->editor().languageServer()) s->editor().languageServer()->kill();
        });
        waitFor([&] {
            bool gone = true;
            onQueue([&] {
                for (auto& s : {session, other})
                    if (s && s->editor().languageServerIsRunning()) gone = false;
            });
            return gone;
        });
        // Done on the queue, so if this is the last reference the session is also destroyed there.
        onQueue([&] { other.reset(); });
        qunsetenv("PLIX_RESOURCES_DIR");
        qunsetenv("VENTROLO_LSP_TEST_MODES");
        RecordedSession::TearDown();
    }
    // The messages of that type the socket has received so far.
    QList<Json> received(const std::shared_ptr<RecordingSocket>& socket, const char* type) {
        QList<Json> found;
        onQueue([&] {
            for (const Json& message : socket->received)
                if (message.value("type", "") == type) found.append(message);
        });
        return found;
    }
    // Waits for at least this many messages. A test that needs an exact number compares the size
    // afterwards.
    bool waitForCount(const std::shared_ptr<RecordingSocket>& socket, const char* type, int count) {
        return waitFor([&] { return received(socket, type).size() >= count; });
    }
    // The payload is plain JSON. The length header is added on the way to the server, not by the
    // page.
    void tx(const Json& payload, const std::shared_ptr<RecordingSocket>& socket) {
        dispatch(Json{{"type", "lsp.tx"}, {"payload", payload}}, socket);
    }
    static Json initialize(int id) {
        return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", Json::object()}};
    }

    QString parked, resources;
    // Filled by the test that runs two sites at once, null in the others.
    std::shared_ptr<DevtoolsSession> other;
};

TEST_F(LanguageServer, ASyntaxErrorReachesThePageAsADiagnosticAndAStopEndsTheServer) {
    auto socket = attach();
    dispatch(Json{{"type", "lsp.start"}}, socket);
    // A second start while the server runs is still answered, with alreadyInitialized set. The
    // replies are compared without a wait, so both must have been recorded by the time dispatch
    // returns.
    dispatch(Json{{"type", "lsp.start"}}, socket);
    ASSERT_EQ(received(socket, "lsp.ready"),
              (QList<Json>{Json{{"type", "lsp.ready"}}, Json{{"type", "lsp.ready"}, {"alreadyInitialized", true}}}));
    tx(initialize(1), socket);
    ASSERT_TRUE(waitForCount(socket, "lsp.rx", 1));
    EXPECT_EQ(received(socket, "lsp.rx")[0]["payload"]["result"]["serverInfo"]["name"], "ventrolo_lsp");
    // didOpen is a notification without an id and gets no answer of its own, so the second lsp.rx
    // is the diagnostics the server publishes by itself.
    tx(Json{{"jsonrpc", "2.0"},
            {"method", "textDocument/didOpen"},
            {"params",
             {{"textDocument",
               {{"uri", "file:///shop/broken.php"},
                {"languageId", "php"},
                {"version", 1},
                {"text", "<?php\necho 'a'\n$b = ;\n"}}}}}},
       socket);
    ASSERT_TRUE(waitForCount(socket, "lsp.rx", 2));
    const Json published = received(socket, "lsp.rx")[1]["payload"];
    EXPECT_EQ(published["method"], "textDocument/publishDiagnostics");
    ASSERT_EQ(published["params"]["diagnostics"].size(), 1u);
    const Json diagnostic = published["params"]["diagnostics"][0];
    EXPECT_EQ(diagnostic["severity"], 1);
    EXPECT_EQ(diagnostic["range"]["start"]["line"], 2);
    EXPECT_NE(diagnostic["message"].get<std::string>().find("syntax error"), std::string::npos) << diagnostic.dump();

    qint64 pid = 0;
    // The process id has to be read before the stop, while the session still holds the server.
    onQueue([&] { pid = session->editor().languageServer()->processId(); });
    dispatch(Json{{"type", "lsp.stop"}}, socket);
    ASSERT_TRUE(waitForCount(socket, "lsp.exit", 1));
    // Signal 0 delivers nothing and just asks whether the process exists. An exited child that
    // nobody has waited for still exists, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid_t(pid), 0), 0) << "the server is gone";
    tx(initialize(2), socket);
    EXPECT_EQ(received(socket, "lsp.rx").size(), 2) << "with no server, lsp.tx is dropped";
}

TEST_F(LanguageServer, SplitPairedLowerCaseAndUnlengthedFramesFromTheServerAllArrive) {
    for (const char* modes : {"split", "pair", "lowercase,unlengthed"}) {
        SCOPED_TRACE(modes);
        // Set before lsp.start in every round, since a running process does not see later changes
        // to the variable.
        qputenv("VENTROLO_LSP_TEST_MODES", modes);
        auto socket = attach();
        dispatch(Json{{"type", "lsp.start"}}, socket);
        tx(initialize(7), socket);
        tx(Json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", "shutdown"}}, socket);
        // In pair mode a log message comes ahead of each answer, which makes four frames with the
        // answers at indexes 1 and 3. In the other modes the two answers are at 0 and 1, and the
        // index arithmetic below covers both.
        const int expected = QByteArray(modes) == "pair" ? 4 : 2;
        ASSERT_TRUE(waitForCount(socket, "lsp.rx", expected));
        const QList<Json> frames = received(socket, "lsp.rx");
        EXPECT_EQ(frames.size(), expected);
        EXPECT_EQ(frames[expected / 2 - 1]["payload"]["id"], 7);
        EXPECT_EQ(frames[expected - 1]["payload"]["id"], 8);
        if (expected == 4) {
            EXPECT_EQ(frames[0]["payload"]["method"], "window/logMessage") << "the two frames of one write, in order";
        }
        dispatch(Json{{"type", "lsp.stop"}}, socket);
        ASSERT_TRUE(waitForCount(socket, "lsp.exit", 1));
        // The rounds share one session, so the old socket is removed before the next one attaches.
        onQueue([&] { session->subscribers.clear(); });
    }
}

TEST_F(LanguageServer, ABrokenFrameLengthStopsTheServer) {
    for (const char* modes : {"huge", "negative"}) {
        SCOPED_TRACE(modes);
        qputenv("VENTROLO_LSP_TEST_MODES", modes);
        auto socket = attach();
        dispatch(Json{{"type", "lsp.start"}}, socket);
        tx(initialize(1), socket);
        // The page sends no lsp.stop here; the unreadable length alone has to end the server.
        ASSERT_TRUE(waitForCount(socket, "lsp.exit", 1));
        EXPECT_EQ(received(socket, "lsp.rx").size(), 1) << "the answer before the broken frame still arrives";
        onQueue([&] {
            // Bytes kept from the broken stream would be put in front of what the next round's
            // server sends.
            EXPECT_EQ(session->editor().languageServerInput().buffered(), 0);
            session->subscribers.clear();
        });
    }
}

TEST_F(LanguageServer, TheServerOutlivesTheLastPageByThirtySecondsUnlessAPageComesBack) {
    auto first = std::make_shared<RecordingSocket>();
    onQueue([&] { session->addBrowser(first); });
    dispatch(Json{{"type", "lsp.start"}}, first);
    ASSERT_EQ(received(first, "lsp.ready").size(), 1);
    // Drops whatever was scheduled earlier, so the one entry counted next comes from the removal
    // of the page.
    delayed.clear();
    onQueue([&] { session->removeBrowser(first); });
    ASSERT_EQ(delayed.size(), 1);
    EXPECT_EQ(delayed[0].first, 30s);
    auto second = std::make_shared<RecordingSocket>();
    onQueue([&] { session->addBrowser(second); });
    // Running the recorded work by hand stands for the 30 seconds passing. It has to look again
    // whether a page is attached, as it is not withdrawn when one comes back.
    onQueue(delayed[0].second);
    onQueue([&] { EXPECT_TRUE(session->editor().languageServerIsRunning()) << "a page came back within the grace"; });

    delayed.clear();
    onQueue([&] { session->removeBrowser(second); });
    // The second departure schedules a grace period of its own; the first one has already been
    // used up.
    ASSERT_EQ(delayed.size(), 1);
    onQueue(delayed[0].second);
    // The process ends some time after the work has run, so this polls until it has stopped and
    // the session has also let go of the server object.
    ASSERT_TRUE(waitFor([&] {
        bool running = true;
        onQueue([&] {
            running = session->editor().languageServerIsRunning() || session->editor().languageServer() != nullptr;
        });
        return !running;
    }));
}

TEST_F(LanguageServer, AServerThatStopsReadingIsDroppedWithoutHoldingUpAnotherSite) {
    onQueue([&] { other = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("blog")); });
    ASSERT_TRUE(other);
    auto shopPage = attach();
    auto blogPage = std::make_shared<RecordingSocket>();
    // dispatch talks to the fixture's own session, so the second site's page is attached by hand
    // and its messages go straight to handleBrowserMessage.
    onQueue([&] { other->subscribers.append(blogPage); });

    qputenv("VENTROLO_LSP_TEST_MODES", "deaf");
    dispatch(Json{{"type", "lsp.start"}}, shopPage);
    tx(initialize(1), shopPage);
    // The answer proves that the shop's server is up and has taken over the deaf mode. Only then
    // may the variable be unset, so that the blog's server starts as a normal one.
    ASSERT_TRUE(waitForCount(shopPage, "lsp.rx", 1));
    qunsetenv("VENTROLO_LSP_TEST_MODES");
    onQueue([&] { other->handleBrowserMessage(Json{{"type", "lsp.start"}}, blogPage); });
    ASSERT_TRUE(waitForCount(blogPage, "lsp.ready", 1));

    // Far more than a pipe holds, to a server that reads no more: each send returns at once, the blog's server
    // answers in between, and past the bound the shop's server is given up.
    const Json big{
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didOpen"},
        {"params", {{"textDocument", {{"uri", "file:///big.php"}, {"text", std::string(1024 * 1024, 'x')}}}}}};
    // Twenty messages of over 1 MiB each go to the deaf server, and after each one the blog's
    // server gets a small request with an id from 100 to 119. If a send waited for the deaf
    // process, the loop would hang here.
    for (int i = 0; i < 20; ++i) {
        tx(big, shopPage);
        onQueue([&] {
            other->handleBrowserMessage(Json{{"type", "lsp.tx"}, {"payload", initialize(100 + i)}}, blogPage);
        });
    }
    // All twenty requests must be answered, and the shop's server must be given up without an
    // lsp.stop.
    ASSERT_TRUE(waitForCount(blogPage, "lsp.rx", 20));
    ASSERT_TRUE(waitForCount(shopPage, "lsp.exit", 1));
    onQueue([&] { EXPECT_TRUE(other->editor().languageServerIsRunning()); });
}

}  // namespace
