// The Insights page as the window loads it: the placeholders filled (the port and the token only for this user's
// server), how often the page is loaded, what the search text becomes in the page, and the real page against a
// running server (payloads shown live, search, commands).
#include "app/dumps/views/web/DumpWebView.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/tests/DumpViewsTestSupport.h"
#include "app/dumps/views/tests/RecordingInsightsLink.h"
#include "app/mail/PersistenceController.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::waitFor;

TEST(DumpPagePlaceholders, EveryPlaceholderIsReplacedEverywhereInItsOrder) {
    DumpPageValues values;
    values.port = 40123;
    values.showNewDumpsOnTop = true;
    values.ide = "vscode";
    values.preserveLogs = false;
    values.fontSize = 17;
    values.minimumQueryDuration = 0;
    values.payloadFilter = "Queries";
    values.dumpsColor = "red";
    values.queriesColor = "clear";
    values.jobsColor = "";
    values.viewsColor = "gray";
    values.requestsColor = "blue";
    values.logsColor = "green";
    values.token = "t0k";
    const QString page =
        "PLIX_DUMP_PORT|PLIX_SHOW_NEW_DUMPS_ON_TOP|PLIX_OPEN_WITH_IDE|PLIX_PRESERVE_LOGS|"
        "PLIX_DUMP_FONT_SIZE|PLIX_MIN_QUERY_DURATION|PLIX_PAYLOAD_FILTER|PLIX_DUMPS_COLOR|"
        "PLIX_QUERIES_COLOR|PLIX_JOBS_COLOR|PLIX_VIEWS_COLOR|PLIX_REQUESTS_COLOR|PLIX_LOGS_COLOR|"
        "PLIX_DUMPS_TOKEN|again PLIX_DUMP_PORT PLIX_DUMP_PORT";
    EXPECT_EQ(filledDumpPage(page, values),
              "40123|true|vscode|false|17|0.0|Queries|red|clear||gray|blue|green|t0k|again 40123 40123");
    // A page without placeholders loads as it is.
    EXPECT_EQ(filledDumpPage("<p>plain</p>", values), "<p>plain</p>");
}

TEST(DumpPagePlaceholders, TheMinimumDurationIsTheShortestDecimalWithAFraction) {
    const std::pair<double, const char*> cases[] = {{0, "0.0"}, {2.5, "2.5"}, {3, "3.0"}, {0.1, "0.1"}, {1.25, "1.25"}};
    for (const auto& [value, text] : cases) {
        DumpPageValues values;
        values.minimumQueryDuration = value;
        EXPECT_EQ(filledDumpPage("PLIX_MIN_QUERY_DURATION", values), text) << value;
    }
}

TEST(DumpPagePlaceholders, AFilterNamingAHiddenKindShowsEverything) {
    const QSet<DumpDisplayKind> hidden{DumpDisplayKind::queries, DumpDisplayKind::http};
    const std::pair<const char*, const char*> cases[] = {{"Queries", "All"},       {"Requests", "All"},
                                                         {"Dumps", "Dumps"},       {"All", "All"},
                                                         {"Whatever", "Whatever"}, {"queries", "queries"}};
    for (const auto& [filter, effective] : cases) EXPECT_EQ(effectiveDumpFilter(filter, hidden), effective) << filter;
}

TEST(DumpPageSearch, TheTextReachesThePageAsOneStringLiteral) {
    for (const QString& text : {QString(), QString("plain"), QString("say \"hi\""), QString("C:\\path\\to"),
                                QString("[brackets]"), QString("]"), QString("two\nlines\ttab"), QString("ümlaut €")}) {
        const std::optional<QString> literal = searchLiteral(text);
        ASSERT_TRUE(literal) << text.toStdString();
        EXPECT_TRUE(literal->startsWith('"') && literal->endsWith('"')) << literal->toStdString();
        // Read back as JSON, the literal is the text itself.
        const QJsonDocument back = QJsonDocument::fromJson(("[" + *literal + "]").toUtf8());
        ASSERT_TRUE(back.isArray()) << literal->toStdString();
        EXPECT_EQ(back.array().at(0).toString(), text);
    }
}

TEST(DumpPageLog, TheTokenNeverReachesTheLog) {
    EXPECT_EQ(redactedPageLine("WebSocket connection to 'ws://127.0.0.1:2304/ws?token=a1B2-c3' failed"),
              "WebSocket connection to 'ws://127.0.0.1:2304/ws?token=…' failed");
    EXPECT_EQ(redactedPageLine("GET http://127.0.0.1:9/dumps?token=abc&x=1 net::ERR"),
              "GET http://127.0.0.1:9/dumps?token=…&x=1 net::ERR");
    EXPECT_EQ(redactedPageLine("shown 3 of 3"), "shown 3 of 3");
}

// A page folder of our own: the placeholders and a script beside it; a listener of this user's on the API's port.
struct FixturePage : ::testing::Test {
    apitest::RestoredSettings restoredSettings;
    QString folder;
    std::unique_ptr<DumpViewModel> model;
    dumptest::RecordingInsightsLink link;
    dumptest::OwnApiListener api;

    void SetUp() override {
        (void)dumptest::webEngineReady;
        folder = QString::fromStdString(plix::testing::makeTempDir("page"));
        plix::testing::writeFile((folder + "/index.html").toStdString(),
                                 "<html><head><script src=\"page.js\"></script></head><body>"
                                 "<p id=f>PLIX_PAYLOAD_FILTER</p><p id=p>PLIX_DUMP_PORT</p><p id=t>PLIX_DUMPS_TOKEN</p>"
                                 "</body></html>");
        plix::testing::writeFile((folder + "/page.js").toStdString(),
                                 "window.searched = [];\nfunction searchDumps(t) { window.searched.push(t); }\n"
                                 "window.nexts = 0;\nfunction highlightNext() { window.nexts += 1; }\n");
        const QString chosen = folder;
        DumpWebView::pageFolderOverride = [chosen] { return chosen; };
        link.token = QStringLiteral("fixture-token");
        platform::UserDefaults::standard().remove("dumps_hidden_kinds");
        AppState::shared().setHiddenDumpKinds({});
        model = std::make_unique<DumpViewModel>(PersistenceController::shared().container.viewContext());
    }
    void TearDown() override {
        DumpWebView::pageFolderOverride = nullptr;
        AppState::shared().setHiddenDumpKinds({});
    }
};

TEST_F(FixturePage, ANewViewLoadsThreeTimesAndOnceMorePerChangedSetOfHiddenKinds) {
    DumpWebView view(*model, "Queries", AppState::shared(), link);
    EXPECT_EQ(view.loadCount(), 1);
    // The port's and the editor's present values each reload once, queued.
    ASSERT_TRUE(waitFor([&] { return view.loadCount() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.loadCount(), 3);
    EXPECT_TRUE(view.lastPage().contains("<p id=f>Queries</p>"));
    EXPECT_TRUE(view.lastPage().contains("<p id=t>fixture-token</p>")) << "the link's token";

    AppState::shared().setHiddenDumpKinds({DumpDisplayKind::queries});
    ASSERT_TRUE(waitFor([&] { return view.loadCount() == 4; }));
    // The selected kind is hidden now: the page is told to show everything.
    EXPECT_TRUE(view.lastPage().contains("<p id=f>All</p>"));
    AppState::shared().setHiddenDumpKinds({DumpDisplayKind::queries});
    model->setPort(2304);
    ASSERT_TRUE(waitFor([&] { return view.loadCount() == 5; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.loadCount(), 5) << "an equal set reloads nothing";

    // A new filter waits for the next load.
    view.setPayloadFilter("Dumps");
    EXPECT_EQ(view.loadCount(), 5);
    model->setIde("vscode");
    ASSERT_TRUE(waitFor([&] { return view.loadCount() == 6; }));
    EXPECT_TRUE(view.lastPage().contains("<p id=f>Dumps</p>"));
}

TEST_F(FixturePage, TheSearchAndTheMatchCursorReachTheLoadedPage) {
    auto* view = new DumpWebView(*model, "All", AppState::shared(), link);
    view->resize(400, 300);
    view->show();
    ASSERT_TRUE(
        waitFor([&] { return dumptest::evaluate(view->page(), "typeof searchDumps").toString() == "function"; }));
    const QString text = "a \"quoted\" C:\\dir [x]\nline";
    model->setSearchText(text);
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "window.searched.length").toInt() >= 1; }));
    EXPECT_EQ(dumptest::evaluate(view->page(), "window.searched[window.searched.length - 1]").toString(), text);
    model->setHighlightIndex(model->highlightIndex() + 1);
    model->setHighlightIndex(model->highlightIndex() + 1);
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "window.nexts").toInt() == 2; }));
    // The page's own files came from its folder, through the scheme.
    EXPECT_TRUE(view->url().toString().startsWith("plix-dumps://page/")) << view->url().toString().toStdString();
    delete view;
}

// A search text set before the window opens reaches the page once it has loaded, and nothing is evaluated on the
// page before its functions exist (no "searchDumps is not defined").
TEST_F(FixturePage, ASearchBeforeThePageLoadedWaitsForItAndNothingFails) {
    model->setSearchText("needle");
    // The log is read after the view is gone, so no assertion in between may end the test while it is captured.
    ::testing::internal::CaptureStdout();
    bool loaded = false, searched = false, highlighted = false;
    {
        DumpWebView view(*model, "All", AppState::shared(), link);
        loaded = waitFor([&] { return view.loadCount() == 3; });
        searched = loaded && waitFor([&] {
                       return dumptest::evaluate(view.page(), "window.searched.join(',')").toString() == "needle";
                   });
        model->setHighlightIndex(model->highlightIndex() + 1);
        highlighted = searched && waitFor([&] { return dumptest::evaluate(view.page(), "window.nexts").toInt() == 1; });
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    model->setSearchText("");
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(searched) << out;
    EXPECT_TRUE(highlighted) << out;
    EXPECT_EQ(out.find("Error evaluating JS"), std::string::npos) << out;
}

// Root only: while another account holds the API's port the page gets neither it nor the token, and it is loaded
// with both once this user's server listens there again.
TEST_F(FixturePage, AnotherAccountsListenerOnTheApiPortGetsNeitherThePortNorTheToken) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "another account's listener needs root";
    api.close();
    std::optional<plix::testing::ForeignListener> squatter;
    squatter.emplace(65534, api.port);
    ASSERT_TRUE(squatter->listening());
    DumpWebView view(*model, "All", AppState::shared(), link);
    ASSERT_TRUE(waitFor([&] { return view.loadCount() == 3; }));
    EXPECT_TRUE(view.lastPage().contains("<p id=p>0</p>")) << view.lastPage().toStdString();
    EXPECT_FALSE(view.lastPage().contains("fixture-token"));

    squatter.reset();
    ASSERT_TRUE(api.listenAgain());
    ASSERT_TRUE(waitFor([&] { return view.lastPage().contains("<p id=t>fixture-token</p>"); }, 10000));
    EXPECT_TRUE(view.lastPage().contains(QStringLiteral("<p id=p>%1</p>").arg(api.port)));
}

TEST_F(FixturePage, WithoutAPageNothingLoads) {
    QDir(folder).removeRecursively();
    DumpWebView view(*model, "All", AppState::shared(), link);
    EXPECT_EQ(view.loadCount(), 0);
    EXPECT_FALSE(view.loadPage());
}

// The real page in the real view, against a running server.
struct LivePage : ::testing::Test {
    std::unique_ptr<dumptest::RunningServer> running;
    std::unique_ptr<DumpViewModel> model;
    DumpWebView* view = nullptr;

    void SetUp() override {
        (void)dumptest::webEngineReady;
        DumpWebView::pageFolderOverride = [] { return QStringLiteral(PLIX_DUMPS_PAGE_DIR); };
        platform::UserDefaults::standard().remove("dumps_hidden_kinds");
        AppState::shared().setHiddenDumpKinds({});
        AppState::shared().setPreservePayloads(false);
        running = std::make_unique<dumptest::RunningServer>();
        model = std::make_unique<DumpViewModel>(PersistenceController::shared().container.viewContext());
    }
    void TearDown() override {
        delete view;
        DumpWebView::pageFolderOverride = nullptr;
        running.reset();
    }
    void open() {
        view = new DumpWebView(*model, "All", AppState::shared(), *running->link);
        view->resize(600, 500);
        view->show();
        ASSERT_TRUE(waitFor([&] { return view->loadCount() == 3; }));
        ASSERT_TRUE(waitFor([&] {
            return dumptest::evaluate(view->page(), "window.plixPage && plixPage.connected()").toBool();
        })) << "the page did not connect";
    }
    int shown() { return dumptest::evaluate(view->page(), "plixPage.shownCount()").toInt(); }
    static std::string payload(const std::string& type, const std::string& name, const std::string& data,
                               const std::string& request = "r1") {
        return R"({"payload_type":")" + type + R"(","payload_name":")" + name + R"(","request_id":")" + request +
               R"(","location":"/srv/app/index.php:3","data":)" + data + "}";
    }
    // The payloads posted as one batch of request r1; the server's status.
    int postPayloads(const std::vector<std::string>& payloads) {
        JsonValue batch = JsonValue::array();
        for (const std::string& one : payloads) batch.push_back(one);
        return running->postBatch(JsonValue{{"version", 1}, {"request_id", "r1"}, {"payloads", batch}}.dump()).status;
    }
};

TEST_F(LivePage, KeptAndPushedPayloadsShowAndTheCommandsReachThePage) {
    // One kept before the page came.
    ASSERT_EQ(postPayloads({payload("dump", "dump", R"({"cli_content":"%22kept%22"})")}), 200);
    ASSERT_TRUE(waitFor([&] { return running->server->payloads().storedPayloads().size() == 1; }));
    open();
    ASSERT_TRUE(waitFor([&] { return shown() == 1; }));
    // A dump's terminal text comes form-encoded.
    EXPECT_EQ(dumptest::evaluate(view->page(), "document.querySelector('pre.value').textContent").toString(),
              "\"kept\"");
    ASSERT_EQ(postPayloads({payload("executed_query", "query", R"({"sql":"select * from users","time":2.5})"),
                            payload("log", "log", R"({"level":"warning","message":"C:\\temp \"x\""})")}),
              200);
    ASSERT_TRUE(waitFor([&] { return shown() == 3; })) << shown();

    // A search with quotes and a backslash finds the log line.
    model->setSearchText("C:\\temp \"x\"");
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.matchCount()").toInt() == 1; }));
    model->setHighlightIndex(1);
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.currentMatch()").toInt() == 0; }));
    EXPECT_EQ(dumptest::evaluate(view->page(), "document.querySelector('mark.current').textContent").toString(),
              "C:\\temp \"x\"");

    // The window's commands over the socket.
    running->server->sendPayloadFilter("Queries");
    ASSERT_TRUE(waitFor([&] { return shown() == 1; }));
    running->server->sendPayloadFilter("All");
    ASSERT_TRUE(waitFor([&] { return shown() == 3; }));
    running->server->sendMinQueryDuration(0.003);
    ASSERT_TRUE(waitFor([&] { return shown() == 2; })) << "a 2.5 ms query is faster than 3 ms";
    running->server->sendColor("queries", "red");
    running->server->sendReverse();
    ASSERT_TRUE(waitFor([&] {
        return dumptest::evaluate(view->page(), "plixPage.state().colors.queries + ' ' + plixPage.state().newestOnTop")
                   .toString() == "red true";
    }));
    running->server->clearAll();
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.entryCount()").toInt() == 0; }));
}

// Hundreds of payloads in a few calls, more than a block of entries holds: all shown in the order posted, the
// window's filter, order and search applied to all of them and to those that come after, and a clear empties it.
TEST_F(LivePage, ABurstShowsInOrderAndTheCommandsApplyToAllOfIt) {
    open();
    // Every tenth a query ("q<n>"), the others dumps ("<n>"); queries only among the first hundred.
    auto textOf = [](int n) { return n % 10 == 0 && n < 100 ? "q" + std::to_string(n) : std::to_string(n); };
    auto post = [&](int from, int to) {
        std::vector<std::string> payloads;
        for (int n = from; n < to; ++n)
            payloads.push_back(n % 10 == 0 && n < 100
                                   ? payload("executed_query", "query", R"({"sql":")" + textOf(n) + R"(","time":1})")
                                   : payload("dump", "dump", R"({"cli_content":")" + textOf(n) + R"("})"));
        return postPayloads(payloads);
    };
    auto shownTexts = [&] {
        return dumptest::evaluate(view->page(), "plixPage.shownBodies().join(',')").toString().toStdString();
    };
    auto joined = [&](int from, int to, bool reversed) {
        std::vector<std::string> texts;
        for (int n = from; n < to; ++n) texts.push_back(textOf(n));
        if (reversed) std::reverse(texts.begin(), texts.end());
        std::string out;
        for (const std::string& text : texts) out += (out.empty() ? "" : ",") + text;
        return out;
    };
    ASSERT_EQ(post(0, 120), 200);
    ASSERT_EQ(post(120, 240), 200);
    ASSERT_EQ(post(240, 250), 200);
    ASSERT_TRUE(waitFor([&] { return shown() == 250; })) << shown();
    EXPECT_EQ(shownTexts(), joined(0, 250, false));
    // Only the rows near the view are in the document, and they are the first ones; at the far end, the last ones.
    auto drawnTexts = [&] {
        return dumptest::evaluate(view->page(),
                                  "Array.from(document.querySelectorAll('#entries .entry > pre'))"
                                  ".map((e) => e.textContent).join(',')")
            .toString()
            .toStdString();
    };
    const int drawn = dumptest::evaluate(view->page(), "document.querySelectorAll('#entries .entry').length").toInt();
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 100);
    EXPECT_EQ(drawnTexts(), joined(0, drawn, false));
    dumptest::evaluate(view->page(), "window.scrollTo(0, document.documentElement.scrollHeight)");
    ASSERT_TRUE(waitFor([&] {
        const std::string texts = drawnTexts();
        return texts.size() >= 4 && texts.compare(texts.size() - 4, 4, ",249") == 0;
    })) << drawnTexts();
    // The last row is really in view: the list's height matches the rows it holds.
    EXPECT_TRUE(dumptest::evaluate(view->page(),
                                   "(() => { const r = Array.from(document.querySelectorAll('#entries .entry')).pop()"
                                   ".getBoundingClientRect(); return r.bottom <= innerHeight && r.bottom > 0; })()")
                    .toBool());
    dumptest::evaluate(view->page(), "window.scrollTo(0, 0)");
    // A match far below the drawn rows: counted, and made current it is drawn, marked and in view.
    model->setSearchText("249");
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.matchCount()").toInt() == 1; }));
    model->setHighlightIndex(1);
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.currentMatch()").toInt() == 0; }));
    EXPECT_EQ(dumptest::evaluate(view->page(),
                                 "(() => { const m = document.querySelector('mark.current'); const r = m && "
                                 "m.getBoundingClientRect(); return m && r.top >= 0 && r.bottom <= innerHeight ? "
                                 "m.textContent : ''; })()")
                  .toString(),
              "249");
    model->setSearchText("");
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.matchCount()").toInt() == 0; }));

    running->server->sendPayloadFilter("Queries");
    ASSERT_TRUE(waitFor([&] { return shown() == 10; })) << shown();
    EXPECT_EQ(shownTexts(), "q0,q10,q20,q30,q40,q50,q60,q70,q80,q90");
    // Entries filtered out take no room: the page is as long as the ten queries.
    EXPECT_LT(dumptest::evaluate(view->page(), "document.getElementById('entries').offsetHeight").toInt(), 2000);
    running->server->sendPayloadFilter("All");
    running->server->sendReverse();
    ASSERT_TRUE(waitFor([&] { return shownTexts() == joined(0, 250, true); })) << shownTexts();
    // Drawn newest first from the top too (the match made current above left the view at the far end).
    dumptest::evaluate(view->page(), "window.scrollTo(0, 0)");
    int drawnReversed = 0;
    EXPECT_TRUE(waitFor([&] {
        drawnReversed = dumptest::evaluate(view->page(), "document.querySelectorAll('#entries .entry').length").toInt();
        return drawnReversed > 0 && drawnTexts() == joined(250 - drawnReversed, 250, true);
    })) << drawnTexts();

    // Newest on top: what comes next goes above, newest first; a search set before finds it.
    model->setSearchText("needle");
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.matchCount()").toInt() == 0; }));
    ASSERT_EQ(postPayloads({payload("dump", "dump", R"({"cli_content":"a needle"})"),
                            payload("dump", "dump", R"({"cli_content":"last"})")}),
              200);
    ASSERT_TRUE(waitFor([&] { return shown() == 252; })) << shown();
    EXPECT_EQ(shownTexts(), "last,a needle," + joined(0, 250, true));
    EXPECT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.matchCount()").toInt() == 1; }));
    model->setSearchText("");

    running->server->clearAll();
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.entryCount()").toInt() == 0; }));
    EXPECT_EQ(shownTexts(), "");
    ASSERT_EQ(post(0, 1), 200);
    ASSERT_TRUE(waitFor([&] { return shownTexts() == "q0"; })) << shownTexts();
}

// Where the page can make no thread for its socket, it reads the socket itself: kept and pushed payloads and the
// commands still arrive.
TEST_F(LivePage, WithoutAThreadForItsSocketThePageReadsItItself) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("page-without-workers"));
    for (const QString& name : QDir(PLIX_DUMPS_PAGE_DIR).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QString(PLIX_DUMPS_PAGE_DIR) + "/" + name, folder + "/" + name));
    QFile index(folder + "/index.html");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    QByteArray html = index.readAll();
    index.close();
    ASSERT_TRUE(html.contains("<script src=\"app.js\">"));
    html.replace("<script src=\"app.js\">", "<script>window.Worker = undefined;</script><script src=\"app.js\">");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write(html);
    index.close();
    DumpWebView::pageFolderOverride = [folder] { return QString(folder); };
    ASSERT_EQ(postPayloads({payload("dump", "dump", R"({"cli_content":"kept"})")}), 200);
    ASSERT_TRUE(waitFor([&] { return running->server->payloads().storedPayloads().size() == 1; }));
    open();
    ASSERT_TRUE(waitFor([&] { return shown() == 1; }));
    EXPECT_EQ(dumptest::evaluate(view->page(), "typeof Worker").toString(), "undefined");
    ASSERT_EQ(postPayloads({payload("dump", "dump", R"({"cli_content":"pushed"})")}), 200);
    ASSERT_TRUE(waitFor([&] { return shown() == 2; }));
    EXPECT_EQ(dumptest::evaluate(view->page(), "plixPage.shownBodies().join(',')").toString(), "kept,pushed");
    running->server->sendPayloadFilter("Queries");
    EXPECT_TRUE(waitFor([&] { return shown() == 0; }));
}

TEST_F(LivePage, ANewWebRequestStartsThePageAfreshUnlessEntriesAreKept) {
    open();
    auto post = [&](const std::string& request) {
        return running->postBatch(JsonValue{{"version", 1},
                                            {"request_id", request},
                                            {"payloads", {payload("dump", "dump", R"({"cli_content":"1"})", request)}}}
                                      .dump());
    };
    post("a");
    post("a");
    ASSERT_TRUE(waitFor([&] { return shown() == 2; }));
    post("b");
    ASSERT_TRUE(waitFor([&] { return dumptest::evaluate(view->page(), "plixPage.entryCount()").toInt() == 1; }));
    running->server->preserveLogs();
    post("c");
    ASSERT_TRUE(waitFor([&] { return shown() == 2; }));
}

}  // namespace
