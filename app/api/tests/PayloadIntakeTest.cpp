// Payloads and mails through the running server: the batch and form routes, what is kept for the Dumps page, what
// is pushed to a page on "/ws" and in which order, what reaches the insights pipeline, and caught mails stored.
#include "app/api/InternalAPIServer.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/DumpsPage.h"
#include "app/foundation/AppState.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/MailModel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using apitest::waitFor;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// The page of the shared client, with its frames summarised: "payload" frames as the payload text, "+keeps"
// appended when keeps_view is set; commands as they are.
struct Page : apitest::DumpsPage {
    using DumpsPage::DumpsPage;
    std::vector<std::string> summary() {
        std::vector<std::string> out;
        for (const std::string& frame : taken()) {
            auto payload = WebSocketPayload::decode(QByteArray::fromStdString(frame));
            if (!payload)
                out.push_back(frame);
            else
                out.push_back(payload->data.toStdString() + (payload->keepsView ? "+keeps" : ""));
        }
        return out;
    }
};

struct PayloadIntakeTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    std::mutex batchesLock;
    std::vector<InsightsBatch> batches;

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        platform::UserDefaults::standard().remove("dumps_hidden_kinds");
        startServer([this](InternalAPIServer& s) {
            s.payloads().insightsSubmit = [this](InsightsBatch batch, QDateTime) {
                std::lock_guard guard(batchesLock);
                batches.push_back(std::move(batch));
            };
        });
    }

    apitest::HttpResult postBatch(const std::string& body) {
        return curl(
            {"-H", "Content-Type: application/json", "--data-binary", QString::fromStdString(body), url("/payloads")});
    }
    static std::string batch(const std::string& requestID, const std::vector<std::string>& payloads,
                             const std::string& envelope = "") {
        JsonValue root{{"version", 1}, {"request_id", requestID}, {"payloads", payloads}};
        if (!envelope.empty()) root["request"] = JsonValue::parse(envelope);
        return root.dump();
    }
    // Waits until the intake queue is empty and its stores have reached the main thread.
    void settle() {
        ASSERT_TRUE(server->payloads().payloadIntake.syncFor([] {}, std::chrono::seconds(10)));
        QCoreApplication::processEvents();
    }
    QStringList kept() const {
        QStringList texts;
        for (const StoredPayload& payload : server->payloads().storedPayloads()) texts << payload.json;
        return texts;
    }
};

std::string dump(const std::string& text) {
    return JsonValue{{"payload_type", "dump"}, {"payload_name", "dump"}, {"data", {{"text", text}}}}.dump();
}
std::string query(double time) {
    return JsonValue{{"payload_type", "executed_query"}, {"data", {{"sql", "select 1"}, {"time", time}}}}.dump();
}

TEST_F(PayloadIntakeTest, TheBatchRouteAnswersWhatItAcceptedOrWhyNot) {
    EXPECT_EQ(postBatch("[]").body, "invalid JSON body");
    EXPECT_EQ(postBatch("[]").status, 400);
    EXPECT_EQ(postBatch("{}").body, "payloads must be an array");
    EXPECT_EQ(postBatch(R"({"version": 2, "payloads": []})").body, "unsupported version, expected 1");
    // Intake routes take JSON only as JSON and no browser at all.
    EXPECT_EQ(curl({"-d", "payloads=1", url("/payloads")}).status, 415);
    EXPECT_EQ(
        curl({"-H", "Content-Type: application/json", "-H", "Origin: http://127.0.0.1", "-d", "{}", url("/payloads")})
            .status,
        403);

    auto accepted = postBatch(batch("r1", {dump("a"), "not json", dump("b")}));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(JsonValue::parse(accepted.body.toStdString()), JsonValue::parse(R"({"accepted": 3})"));
    EXPECT_EQ(postBatch(R"({"version": 1, "payloads": []})").body, R"({"accepted":0})");
    EXPECT_EQ(postBatch(batch("r2", {}, R"({"kind": "web", "final": true})")).body, R"({"accepted":0})");
    settle();
    EXPECT_EQ(kept(), (QStringList{QString::fromStdString(dump("a")), "not json", QString::fromStdString(dump("b"))}));

    // The batch of r1 with its three texts, then r2's envelope alone; the empty batch without envelope never came.
    std::lock_guard guard(batchesLock);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].requestID, "r1");
    EXPECT_EQ(batches[0].count, 3);
    EXPECT_EQ(batches[0].bytes, static_cast<std::int64_t>(dump("a").size() + 8 + dump("b").size()));
    EXPECT_EQ(batches[0].payloads.size(), 2u);
    EXPECT_FALSE(batches[0].envelope);
    EXPECT_EQ(batches[1].requestID, "r2");
    EXPECT_TRUE(batches[1].payloads.empty());
    ASSERT_TRUE(batches[1].envelope);
    EXPECT_EQ(batches[1].envelope->final, true);
}

TEST_F(PayloadIntakeTest, AFullBacklogIsRefusedAndLosesNothingAccepted) {
    // The intake is held up; what waits beyond the cap is refused, what was accepted is ingested afterwards.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    server->payloads().payloadIntake.async([held] { held.wait(); });
    const std::string first = batch("A", {dump(std::string(1000, 'a'))});
    server->payloads().intakeBacklogLimit = 1500;
    EXPECT_EQ(postBatch(first).status, 200);
    EXPECT_EQ(postBatch(batch("A", {dump(std::string(1000, 'b'))})).status, 503);
    EXPECT_EQ(curl({"-d", "json=" + QString(1000, 'c'), url("/payload")}).status, 503);
    release.set_value();
    settle();
    EXPECT_EQ(kept().size(), 1);
    EXPECT_EQ(postBatch(batch("A", {dump("later")})).status, 200);
    settle();
    EXPECT_EQ(kept().size(), 2);
}

TEST_F(PayloadIntakeTest, PagesGetEveryVisiblePayloadInOrderAndANewWebRequestStartsAFreshList) {
    Page page(server->port(), server->dumpsToken());
    ASSERT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().size() == 1; }));
    // Plus signs are the payload's own: JSON writes a space as a space.
    const std::string plus = dump("1+1 = 2");
    postBatch(batch("A", {plus, query(3)}, R"({"sapi": "fpm-fcgi"})"));
    postBatch(batch("cli-1", {dump("from a command")}, R"({"kind": "command", "sapi": "cli"})"));
    settle();
    EXPECT_EQ(kept().size(), 3);
    EXPECT_EQ(server->payloads().lastRequestID, "A");
    EXPECT_EQ(server->payloads().windowRequestID, "A");
    postBatch(batch("B", {dump("b1")}));
    settle();
    EXPECT_EQ(kept(), QStringList{QString::fromStdString(dump("b1"))});

    // Queries hidden: a new request made only of queries clears the page and pushes nothing else.
    platform::UserDefaults::standard().set("dumps_hidden_kinds", QVariantList{"queries"});
    postBatch(batch("C", {query(1), query(2)}));
    // A form payload is always web; without a "json" field it is one empty text, stored and pushed without kind.
    EXPECT_EQ(curl({"-d", "request_id=D", url("/payload")}).body, "success");
    settle();
    EXPECT_EQ(kept(), QStringList{""});
    ASSERT_TRUE(waitFor([&] { return page.taken().size() == 6; }));
    EXPECT_EQ(page.summary(), (std::vector<std::string>{plus, query(3), dump("from a command") + "+keeps", dump("b1"),
                                                        "clearAll", ""}));
    {
        std::lock_guard guard(batchesLock);
        EXPECT_EQ(batches.size(), 4u);  // form payloads never reach insights
    }

    // The kept list as the page loads it: texts as strings, hidden kinds left out.
    postBatch(batch("E", {query(1), dump("e")}));
    settle();
    auto loaded = curl({url("/dumps?token=" + server->dumpsToken())});
    EXPECT_EQ(JsonValue::parse(loaded.body.toStdString()), JsonValue::array({dump("e")}));
}

// Posts each body in turn on one kept-alive connection; the statuses of the answers.
std::vector<unsigned> postOnOneConnection(quint16 port, const std::vector<std::string>& bodies) {
    namespace http = boost::beast::http;
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    boost::beast::flat_buffer buffer;
    std::vector<unsigned> statuses;
    for (const std::string& body : bodies) {
        http::request<http::string_body> request{http::verb::post, "/payloads", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::content_type, "application/json");
        request.keep_alive(true);
        request.body() = body;
        request.prepare_payload();
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        statuses.push_back(response.result_int());
    }
    return statuses;
}

// The payload texts of a batch "c<connection>-<batch>-<n>", as a command-line run sends them (no request empties
// the list), so that every payload posted stays kept.
std::vector<std::string> orderedBatch(int connection, int number) {
    std::vector<std::string> payloads;
    for (int n = 0; n < 3; ++n)
        payloads.push_back(
            dump("c" + std::to_string(connection) + "-" + std::to_string(number) + "-" + std::to_string(n)));
    return payloads;
}

TEST_F(PayloadIntakeTest, PayloadsKeepTheOrderOfEachConnectionEverywhere) {
    Page page(server->port(), server->dumpsToken());
    ASSERT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().size() == 1; }));
    const int connections = 4, batchesEach = 12;
    auto bodiesOf = [&](int connection) {
        std::vector<std::string> bodies;
        for (int b = 0; b < batchesEach; ++b)
            bodies.push_back(batch("run", orderedBatch(connection, b), R"({"kind": "command", "sapi": "cli"})"));
        return bodies;
    };

    // One connection: everything in the order posted.
    std::vector<std::string> posted;
    for (int b = 0; b < batchesEach; ++b)
        for (const std::string& payload : orderedBatch(0, b)) posted.push_back(payload);
    EXPECT_EQ(postOnOneConnection(server->port(), bodiesOf(0)), std::vector<unsigned>(batchesEach, 200));
    settle();
    QStringList expected;
    for (const std::string& payload : posted) expected << QString::fromStdString(payload);
    EXPECT_EQ(kept(), expected);

    // Several at once: any interleaving of whole batches, each connection's in its own order, and the same order
    // in the kept list, on the page and in the insights pipeline.
    std::vector<std::thread> senders;
    std::vector<std::vector<unsigned>> statuses(connections);
    for (int c = 1; c < connections; ++c)
        senders.emplace_back([&, c] { statuses[c] = postOnOneConnection(server->port(), bodiesOf(c)); });
    for (std::thread& sender : senders) sender.join();
    for (int c = 1; c < connections; ++c) EXPECT_EQ(statuses[c], std::vector<unsigned>(batchesEach, 200)) << c;
    settle();
    const int total = connections * batchesEach * 3;
    ASSERT_EQ(kept().size(), total);
    ASSERT_TRUE(waitFor([&] { return page.taken().size() == std::size_t(total); }));
    std::vector<std::string> onPage, inInsights;
    for (const std::string& frame : page.summary())
        onPage.push_back(frame.substr(0, frame.size() - std::string("+keeps").size()));
    {
        std::lock_guard guard(batchesLock);
        for (const InsightsBatch& batch : batches)
            for (const auto& payload : batch.payloads) inInsights.push_back(payload.dump.dump());
    }
    std::vector<std::string> inList;
    for (const QString& text : kept()) inList.push_back(text.toStdString());
    EXPECT_EQ(onPage, inList);
    EXPECT_EQ(inInsights, inList);

    std::map<int, int> next;  // connection: the next payload number it must show
    for (std::size_t at = 0; at < inList.size(); ++at) {
        const std::string text = JsonValue::parse(inList[at])["data"]["text"];
        const int connection = std::stoi(text.substr(1, text.find('-') - 1));
        const int batchNumber = std::stoi(text.substr(text.find('-') + 1));
        const int n = std::stoi(text.substr(text.rfind('-') + 1));
        EXPECT_EQ(batchNumber * 3 + n, next[connection]++) << text;
        if (n > 0) {
            EXPECT_EQ(inList[at - 1], orderedBatch(connection, batchNumber)[std::size_t(n - 1)]) << "a batch was split";
        }
    }
    for (int c = 0; c < connections; ++c) EXPECT_EQ(next[c], batchesEach * 3) << c;
}

TEST_F(PayloadIntakeTest, KeepsTheLastThousandPreservesOnRequestAndCountsWhatIsShown) {
    std::vector<std::string> many;
    for (int i = 0; i < 1001; ++i) many.push_back(dump(std::to_string(i)));
    postBatch(batch("A", many));
    settle();
    ASSERT_EQ(kept().size(), 1000);
    EXPECT_EQ(kept().front(), QString::fromStdString(dump("1")));

    AppState::shared().setPreservePayloads(true);
    postBatch(batch("B", {query(150), query(50)}));
    settle();
    AppState::shared().setPreservePayloads(false);
    EXPECT_EQ(kept().size(), 1000);
    EXPECT_EQ(kept().back(), QString::fromStdString(query(50)));
    EXPECT_EQ(server->payloads().payloadCount("Queries"), 2);
    EXPECT_EQ(server->payloads().payloadCount("Dumps"), 998);
    EXPECT_EQ(server->payloads().payloadCount("All"), 1000);
    EXPECT_EQ(server->payloads().payloadCount("http"), 0);
    AppState::shared().setMinimumQueryDuration(0.1);
    EXPECT_EQ(server->payloads().payloadCount("Queries"), 1);
    AppState::shared().setMinimumQueryDuration(0);
    AppState::shared().setHiddenDumpKinds({DumpDisplayKind::dumps, DumpDisplayKind::queries});
    EXPECT_EQ(server->payloads().payloadCount("Queries"), 0);
    EXPECT_FALSE(server->payloads().hasVisiblePayloads());
    AppState::shared().setHiddenDumpKinds({});
    EXPECT_TRUE(server->payloads().hasVisiblePayloads());

    // A debugging run keeps the texts stored while it lasts; a second start only empties it.
    server->payloads().startDebugSession();
    postBatch(batch("C", {dump("c")}));
    settle();
    ASSERT_TRUE(server->payloads().debugSession);
    EXPECT_EQ(server->payloads().debugSession->payloads, QStringList{QString::fromStdString(dump("c"))});
    server->payloads().startDebugSession();
    EXPECT_TRUE(server->payloads().debugSession->payloads.isEmpty());
}

TEST_F(PayloadIntakeTest, TheKeptListIsCappedInBytesTooTheOldestGoingFirst) {
    // Texts of 1,000 characters take 2,000 bytes each: a cap of 5,000 holds two.
    server->payloads().maxStoredPayloadBytes = 5000;
    auto text = [](char c) { return dump(std::string(1000 - dump("").size(), c)); };
    ASSERT_EQ(text('a').size(), 1000u);
    postBatch(batch("A", {text('a'), text('b'), text('c')}));
    settle();
    EXPECT_EQ(kept(), (QStringList{QString::fromStdString(text('b')), QString::fromStdString(text('c'))}));
    // Preserved across requests, the cap still holds.
    AppState::shared().setPreservePayloads(true);
    postBatch(batch("B", {text('d')}));
    settle();
    AppState::shared().setPreservePayloads(false);
    EXPECT_EQ(kept(), (QStringList{QString::fromStdString(text('c')), QString::fromStdString(text('d'))}));
    // One payload past the cap by itself is kept alone.
    const std::string large = dump(std::string(4000, 'e'));
    postBatch(batch("C", {text('f'), large}));
    settle();
    EXPECT_EQ(kept(), QStringList{QString::fromStdString(large)});
}

TEST_F(PayloadIntakeTest, DeeplyNestedJsonGetsAClearErrorAndTheServerServesOn) {
    std::atomic<int> recorded{0};
    server->payloads().studioDumpRecorder = [&](const std::vector<JsonValue>& objects, bool, bool) {
        recorded += int(objects.size());
        return std::vector<std::optional<JsonValue>>(objects.size());
    };
    auto nested = [](std::size_t depth) {
        return R"({"payload_type": "dump", "data": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    const std::string deep = nested(100000);
    struct Case {
        const char* what;
        std::function<apitest::HttpResult()> post;
        std::string answer;
    };
    // Bodies this long go to curl in files: one argument holds at most 128 KiB.
    const std::string folder = plix::testing::makeTempDir("deep");
    plix::testing::writeFile(folder + "/form", "json=" + deep);
    plix::testing::writeFile(folder + "/batch", batch("A", {dump("a"), deep}));
    const QString form = QString::fromStdString(folder + "/form"),
                  deepBatch = QString::fromStdString(folder + "/batch");
    const Case refused[] = {
        {"a payload of a batch",
         [&] {
             return curl({"-H", "Content-Type: application/json", "--data-binary", "@" + deepBatch, url("/payloads")});
         },
         "Payload 2 is JSON nested deeper than 64 levels; nothing of the batch was taken."},
        {"the batch itself",
         [&] { return postBatch(R"({"version": 1, "payloads": [], "x": )" + std::string(100000, '[') + "}"); },
         "the body is JSON nested deeper than 64 levels"},
        {"a form payload",
         [&] {
             return curl({"--data-binary", "@" + form, url("/payload")});
         },
         "The payload is JSON nested deeper than 64 levels."},
        {"one level past the bound", [&] { return postBatch(batch("A", {nested(65)})); },
         "Payload 1 is JSON nested deeper than 64 levels; nothing of the batch was taken."},
    };
    for (const Case& c : refused) {
        const apitest::HttpResult result = c.post();
        EXPECT_EQ(result.status, 400) << c.what;
        EXPECT_EQ(result.body.toStdString(), c.answer) << c.what;
    }
    settle();
    EXPECT_TRUE(kept().isEmpty());
    EXPECT_EQ(recorded.load(), 0);

    // At the bound a payload is an object like any other; the server still takes batches.
    EXPECT_EQ(postBatch(batch("B", {nested(64), dump("b")})).status, 200);
    settle();
    EXPECT_EQ(kept().size(), 2);
    EXPECT_EQ(recorded.load(), 2);
    EXPECT_EQ(server->payloads().storedPayloads().front().info.kind, DumpDisplayKind::dumps);

    // Handed to the intake directly, a deep text is kept as text without a kind and filed nowhere.
    server->payloads().payloadIntake.async([&] {
        server->payloads().ingestPayload({QString::fromStdString(deep)}, "B", std::nullopt, true,
                                         QDateTime::currentDateTimeUtc());
    });
    settle();
    ASSERT_EQ(kept().size(), 3);
    EXPECT_FALSE(server->payloads().storedPayloads().back().info.kind);
    EXPECT_EQ(recorded.load(), 2);
    std::lock_guard guard(batchesLock);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].count, 1);
    EXPECT_TRUE(batches[1].payloads.empty());
}

TEST_F(PayloadIntakeTest, BatchesPastOneMebibyteAreTakenUpToTheRoutesLimit) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("bodies"));
    // A batch of about the size asked for, in payloads of 512 KiB as the loader cuts them.
    auto write = [&](const QString& name, std::size_t size) {
        std::vector<std::string> payloads;
        for (std::size_t total = 0; total < size; total += 512 << 10)
            payloads.push_back(dump(std::string(512 << 10, 'x')));
        plix::testing::writeFile((folder + "/" + name).toStdString(), batch("A", payloads));
        return payloads.size();
    };
    const std::size_t within = write("within", 3 << 20);
    write("past", (64 << 20) + (1 << 20));
    const QString refused = "The request body is larger than this route takes: at most 67108864 bytes.";
    struct Case {
        const char* what;
        QString file;
        bool chunked;
        int status;
        QString answer;
    };
    const Case cases[] = {
        {"within, by length", "within", false, 200, QString(R"({"accepted":%1})").arg(within)},
        {"within, chunked", "within", true, 200, QString(R"({"accepted":%1})").arg(within)},
        {"past, by length", "past", false, 413, refused},
        {"past, chunked", "past", true, 413, refused},
    };
    for (const Case& c : cases) {
        QStringList arguments{"-H", "Content-Type: application/json", "--data-binary", "@" + folder + "/" + c.file};
        if (c.chunked)
            arguments << "-H"
                      << "Transfer-Encoding: chunked";
        const apitest::HttpResult result = curl(arguments << url("/payloads"));
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(QString::fromUtf8(result.body), c.answer) << c.what;
    }
    settle();
    EXPECT_EQ(kept().size(), qsizetype(2 * within));
}

TEST_F(PayloadIntakeTest, InsightsGetTheStudioStoresIdsAsSequences) {
    server->payloads().studioDumpRecorder = [](const std::vector<JsonValue>& objects, bool web, bool) {
        std::vector<std::optional<JsonValue>> filed;
        int next = 7;
        for (const JsonValue& object : objects) {
            if (!object.contains("site_path")) {
                filed.emplace_back();
                continue;
            }
            JsonValue stored = object;
            stored["id"] = "d" + std::to_string(next++);
            stored["web"] = web;
            filed.emplace_back(stored);
        }
        return filed;
    };
    JsonValue sited = JsonValue::parse(dump("x"));
    sited["site_path"] = "/srv/blog";
    postBatch(batch("A", {dump("no site"), "[1]", sited.dump()}, R"({"kind": "job"})"));
    settle();
    std::lock_guard guard(batchesLock);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].payloads.size(), 2u);
    EXPECT_FALSE(batches[0].payloads[0].sequence);
    EXPECT_EQ(batches[0].payloads[1].sequence, 7);
    EXPECT_EQ(batches[0].payloads[1].dump["web"], false);
    EXPECT_EQ(batches[0].count, 3);
}

TEST_F(PayloadIntakeTest, PageCommands) {
    Page page(server->port(), server->dumpsToken());
    ASSERT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().size() == 1; }));
    PlixConfig::update([](PlixConfig& config) { config.dumpFontSize = 7; });
    server->decreaseFontSize();
    server->decreaseFontSize();
    EXPECT_EQ(PlixConfig::load().dumpFontSize, 6);
    server->increaseFontSize();
    EXPECT_EQ(PlixConfig::load().dumpFontSize, 7);
    server->sendMinQueryDuration(0.5);
    server->sendMinQueryDuration(100);
    server->sendColor("queries", "red");
    server->sendPayloadFilter("needle");
    server->clearAll();
    server->preserveLogs();
    server->sendReverse();
    EXPECT_EQ(AppState::shared().payloadFilter(), "needle");
    ASSERT_TRUE(waitFor([&] { return page.taken().size() == 10; }));
    EXPECT_EQ(page.taken(),
              (std::vector<std::string>{"decreaseFontSize", "decreaseFontSize", "increaseFontSize",
                                        "minQueryDuration:0.5", "minQueryDuration:100.0", "color:queries:red",
                                        "payloadFilter:needle", "clearAll", "preserveLogs", "reverse"}));
}

CDMailModel mailRecord(const std::string& id, const std::string& messageId, const std::string& mailbox) {
    CDMailModel mail;
    mail.id = id;
    mail.messageId = messageId;
    mail.mailbox = mailbox;
    mail.subject = "Hello";
    mail.date_formatted = "2025-01-31T10:20:30.123+0100";
    mail.recipients = {{"a@x.test", ""}, {"b@x.test", "B"}};
    mail.recipientsCC = {{"c@x.test", ""}};
    mail.senders = {{"s@x.test", "S"}};
    mail.headers = {{"Subject", "Hello"}};
    mail.attachments = {{"f.txt", "text/plain", "/tmp/f.txt", "512"}};
    return mail;
}

TEST_F(PayloadIntakeTest, MailsFromTheSocketAreStoredWithIdsTheMailRoutesFind) {
    // The store is the process's: the mails of cases that ran before this one go first.
    PersistenceController::shared().deleteAllEntities(QStringLiteral("CDMail"));
    auto sink = std::make_unique<platform::notify::RecordingNotificationSink>();
    auto* shown = sink.get();
    platform::notify::UserNotificationCenter::current().setSink(std::move(sink));
    QList<QVariantMap> notices;
    QObject::connect(server.get(), &InternalAPIServer::mailReceived, [&](const QVariantMap& info) { notices << info; });

    Page page(server->port(), server->dumpsToken());
    auto send = [&](const std::string& data) {
        page.ws.write(asio::buffer(JsonValue{{"type", "mail"}, {"data", data}}.dump()));
    };
    send(mailRecord("abc", "<m1@x>", "").encoded());
    send(mailRecord("id_def", "<m2@x>", "Shop").encoded());
    CDMailModel late = mailRecord("ghi", "", "Shop");
    late.date_formatted = "2025-01-31T10:20:30+0100";
    send(late.encoded());
    JsonValue numericSize = JsonValue::parse(mailRecord("bad", "<m4@x>", "").encoded());
    numericSize["attachments"][0]["size"] = 512;
    send(numericSize.dump());
    page.ws.write(asio::buffer(std::string(R"({"type":"other","data":"x"})")));
    ASSERT_TRUE(waitFor([&] { return notices.size() == 3; }));

    auto& context = PersistenceController::shared().container.viewContext();
    auto mails = context.fetch<CDMail>(CDMail::fetchRequest());
    ASSERT_TRUE(mails);
    ASSERT_EQ(mails->size(), 3);
    std::map<QString, std::shared_ptr<CDMail>> byId;
    for (const auto& mail : *mails) byId[*mail->id()] = mail;
    ASSERT_TRUE(byId.count("id_abc"));
    ASSERT_TRUE(byId.count("id_def"));
    auto first = byId["id_abc"];
    EXPECT_EQ(first->mailbox(), "Default");
    EXPECT_EQ(first->date(), QDateTime(QDate(2025, 1, 31), QTime(9, 20, 30, 123), Qt::UTC));
    QStringList types;
    for (const auto& address : first->mail_addresses()) types << *address->type();
    types.sort();
    EXPECT_EQ(types, (QStringList{"from", "to", "to", "toCC"}));
    ASSERT_EQ(first->mail_attachments().size(), 1);
    EXPECT_EQ(first->mail_attachments()[0]->size(), "512");
    EXPECT_EQ(first->headers_().size(), 1);
    // Without a message id the mail takes a new one, and its id is "id_" and that one.
    byId.erase("id_abc");
    byId.erase("id_def");
    auto third = byId.begin()->second;
    EXPECT_EQ(*third->id(), "id_" + *third->messageId());
    EXPECT_FALSE(third->date());
    EXPECT_EQ(third->date_formatted(), "2025-01-31T10:20:30+0100");

    EXPECT_EQ(notices[0].value("mailbox"), "Default");
    EXPECT_EQ(notices[0].value("mailId"), "id_abc");
    // The second mail of Shop comes within the first one's quiet time: it is told with it, later.
    ASSERT_EQ(shown->shown.size(), 2);
    EXPECT_EQ(shown->shown.first().summary, "New mail in Default");
    EXPECT_EQ(shown->shown.first().body, "Hello");
    EXPECT_EQ(shown->shown.last().summary, "New mail in Shop");
}

}  // namespace

namespace {

TEST_F(PayloadIntakeTest, ABurstOfMailsIsStoredOnceInOrderAndEachIsReadableWhenTold) {
    PersistenceController::shared().deleteAllEntities(QStringLiteral("CDMail"));
    platform::notify::UserNotificationCenter::current().setSink(
        std::make_unique<platform::notify::RecordingNotificationSink>());
    auto& context = PersistenceController::shared().container.viewContext();
    int storeChanges = 0;
    const int token = context.addChangeObserver([&] { ++storeChanges; });
    QStringList told;
    int unreadable = 0;
    QObject::connect(server.get(), &InternalAPIServer::mailReceived, [&](const QVariantMap& info) {
        const QString id = info.value("mailId").toString();
        told << id;
        // The mail and its rows are there for the main thread's readers when it is told.
        auto found = context.fetch<CDMail>({CDMail::entityName(), platform::store::Predicate::equals("id", id)});
        if (!found || found->size() != 1 || (*found)[0]->mail_addresses().size() != 4) ++unreadable;
    });

    constexpr int total = 300;
    QStringList sent;
    Page page(server->port(), server->dumpsToken());
    for (int i = 0; i < total; ++i) {
        const std::string id = "burst" + std::to_string(i);
        sent << QString::fromStdString("id_" + id);
        page.ws.write(asio::buffer(
            JsonValue{{"type", "mail"}, {"data", mailRecord(id, "<" + id + "@x>", "Burst").encoded()}}.dump()));
    }
    const bool all = waitFor([&] { return told.size() >= total; });
    context.removeChangeObserver(token);
    ASSERT_TRUE(all) << told.size();
    EXPECT_EQ(told, sent);
    EXPECT_EQ(unreadable, 0);
    EXPECT_GT(storeChanges, 0);

    // Stored once each, their row numbers in the order they came.
    auto rows = context.fetchValues({CDMail::entityName()}, {platform::store::objectIDKey(), "id"});
    ASSERT_TRUE(rows);
    std::vector<std::pair<qint64, QString>> byRow;
    for (const QVariantList& row : *rows) byRow.emplace_back(row[0].toLongLong(), row[1].toString());
    std::sort(byRow.begin(), byRow.end());
    QStringList stored;
    for (const auto& [row, id] : byRow) stored << id;
    EXPECT_EQ(stored, sent);
}

// Each hand-over is answered, one that holds no mail the server can store as such, and a mail handed over again
// (its answer was lost with the connection, or it came twice at once) is stored and told once.
TEST_F(PayloadIntakeTest, AMailHandedOverAgainIsStoredOnceAndAnUnreadableOneIsRefused) {
    PersistenceController::shared().deleteAllEntities(QStringLiteral("CDMail"));
    platform::notify::UserNotificationCenter::current().setSink(
        std::make_unique<platform::notify::RecordingNotificationSink>());
    QStringList told;
    QObject::connect(server.get(), &InternalAPIServer::mailReceived,
                     [&](const QVariantMap& info) { told << info.value("mailId").toString(); });
    auto& context = PersistenceController::shared().container.viewContext();
    auto copies = [&](const char* id) {
        auto count = context.count({CDMail::entityName(), platform::store::Predicate::equals("id", id)});
        return count ? *count : -1;
    };
    auto message = [](const char* id, bool again) {
        JsonValue json{{"type", "mail"}, {"data", mailRecord(id, std::string("<") + id + "@x>", "Shop").encoded()}};
        if (again) json["again"] = true;
        return json.dump();
    };
    const std::string mail = message("again", false), mailAgain = message("again", true),
                      twice = message("twice", false), twiceAgain = message("twice", true),
                      after = message("after", false);
    const std::string unreadable = R"({"type":"mail","data":"{}"})";
    const std::string outside = JsonValue{
        {"type", "mailFolder"},
        {"data", mailRecord("folder", "<f@x>", "Shop").encoded()},
        {"folder",
         "/nowhere/at/all"}}.dump();
    struct Case {
        const char* name;
        std::vector<std::string> messages;  // on one hand-over socket
        std::string_view answer;
    };
    const Case cases[] = {{"first copy", {mail}, mailTakenAnswer},
                          {"copy sent again once stored", {mailAgain}, mailTakenAnswer},
                          {"two copies at once", {twice, twiceAgain}, mailTakenAnswer},
                          {"unreadable record", {unreadable}, mailNotStoredAnswer},
                          {"folder outside the mail folder", {outside}, mailNotStoredAnswer},
                          {"a mail after them", {after}, mailTakenAnswer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page link(server->port(), server->dumpsToken(), std::string("&") + mailHandOverName + "=" + mailHandOverValue);
        link.ws.text(true);
        for (const std::string& text : c.messages) link.ws.write(asio::buffer(text));
        ASSERT_TRUE(waitFor([&] { return link.taken().size() >= c.messages.size(); }));
        EXPECT_EQ(link.taken(), std::vector<std::string>(c.messages.size(), std::string(c.answer)));
        // The first copy is stored before the next one comes.
        ASSERT_TRUE(waitFor([&] { return copies("id_again") == 1; }));
    }
    // The mails go through the store in order: once the last is told, so were the copies before it.
    ASSERT_TRUE(waitFor([&] { return told.contains("id_after"); }));
    EXPECT_EQ(told, (QStringList{"id_again", "id_twice", "id_after"}));
    EXPECT_EQ(copies("id_again"), 1);
    EXPECT_EQ(copies("id_twice"), 1);
}

// A hand-over is answered only once its mail is committed in the store: while another connection holds the store's
// write lock the save fails and the companion hears so (its sender gets a temporary failure), nothing stored; the
// mail handed over again afterwards is in the store when its answer comes, once.
TEST_F(PayloadIntakeTest, AHandOverIsAnsweredOnlyOnceItsMailIsCommitted) {
    PersistenceController::shared().deleteAllEntities(QStringLiteral("CDMail"));
    platform::notify::UserNotificationCenter::current().setSink(
        std::make_unique<platform::notify::RecordingNotificationSink>());
    auto& context = PersistenceController::shared().container.viewContext();
    auto copies = [&] {
        auto count = context.count({CDMail::entityName(), platform::store::Predicate::equals("id", "id_held")});
        return count ? *count : -1;
    };
    auto message = [](bool again) {
        JsonValue json{{"type", "mail"}, {"data", mailRecord("held", "<held@x>", "Shop").encoded()}};
        if (again) json["again"] = true;
        return json.dump();
    };
    sqlite3* holder = nullptr;
    const QByteArray file = PersistenceController::shared().container.storePath().toUtf8();
    ASSERT_EQ(sqlite3_open(file.constData(), &holder), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closed(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Page link(server->port(), server->dumpsToken(), std::string("&") + mailHandOverName + "=" + mailHandOverValue);
    link.ws.text(true);
    link.ws.write(asio::buffer(message(false)));
    // The store gives up waiting for the lock after a few seconds.
    ASSERT_TRUE(waitFor([&] { return !link.taken().empty(); }, 60000));
    EXPECT_EQ(link.taken(), std::vector<std::string>{std::string(mailNotStoredAnswer)});
    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(copies(), 0);

    for (const bool again : {false, true}) {
        const std::size_t before = link.taken().size();
        link.ws.write(asio::buffer(message(again)));
        ASSERT_TRUE(waitFor([&] { return link.taken().size() > before; }));
        EXPECT_EQ(link.taken().back(), mailTakenAnswer);
        // Read at once, not waited for: the answer came after the commit.
        EXPECT_EQ(copies(), 1);
    }
}

// Once the intake has been quiet a moment after a burst, the store's connections give back the page caches the
// burst filled; the next mail is stored as before, and its quiet gives them back again.
TEST_F(PayloadIntakeTest, AQuietMailStoreGivesBackItsCachesAndStoresOnAfterwards) {
    PersistenceController::shared().deleteAllEntities(QStringLiteral("CDMail"));
    platform::notify::UserNotificationCenter::current().setSink(
        std::make_unique<platform::notify::RecordingNotificationSink>());
    // Long beside a batch's save, so that no settle comes between the burst's batches.
    server->mailIntake().mailSettleTime = std::chrono::milliseconds(300);
    int settled = 0;
    QObject::connect(server.get(), &InternalAPIServer::mailStoreSettled, [&] { ++settled; });
    QStringList told;
    int settledWhenLastTold = -1;
    sqlite3_int64 mostUsed = 0;
    constexpr int total = 300;
    QObject::connect(server.get(), &InternalAPIServer::mailReceived, [&](const QVariantMap& info) {
        told << info.value("mailId").toString();
        mostUsed = std::max(mostUsed, sqlite3_memory_used());
        if (told.size() == total) settledWhenLastTold = settled;
    });
    const sqlite3_int64 before = sqlite3_memory_used();
    Page page(server->port(), server->dumpsToken());
    auto send = [&](const std::string& id) {
        CDMailModel mail = mailRecord(id, "<" + id + "@x>", "Quiet");
        mail.text = std::string(2000, 'x');
        page.ws.write(asio::buffer(JsonValue{{"type", "mail"}, {"data", mail.encoded()}}.dump()));
    };
    // 300 mails of 2 KB fill the writer's 512 KiB page cache.
    for (int i = 0; i < total; ++i) send("quiet" + std::to_string(i));
    ASSERT_TRUE(waitFor([&] { return told.size() == total; }));
    ASSERT_TRUE(waitFor([&] { return settled > settledWhenLastTold; }));
    EXPECT_GT(mostUsed - before, 384 * 1024) << "the burst did not fill the caches";
    EXPECT_LT(sqlite3_memory_used() - before, 128 * 1024) << before << " -> " << sqlite3_memory_used();

    const int settledBefore = settled;
    send("afterwards");
    ASSERT_TRUE(waitFor([&] { return told.contains("id_afterwards"); }));
    ASSERT_TRUE(waitFor([&] { return settled > settledBefore; }));
    auto& context = PersistenceController::shared().container.viewContext();
    EXPECT_EQ(
        context.count({CDMail::entityName(), platform::store::Predicate::equals("mailbox", "Quiet")}).value_or(-1),
        total + 1);
}

TEST_F(PayloadIntakeTest, AMailWithoutSubjectIsNoticedAsSuch) {
    auto sink = std::make_unique<platform::notify::RecordingNotificationSink>();
    auto* shown = sink.get();
    platform::notify::UserNotificationCenter::current().setSink(std::move(sink));
    Page page(server->port(), server->dumpsToken());
    CDMailModel mail = mailRecord("id_quiet", "<q@x>", "Shop");
    mail.subject.clear();
    page.ws.write(asio::buffer(JsonValue{{"type", "mail"}, {"data", mail.encoded()}}.dump()));
    ASSERT_TRUE(waitFor([&] { return shown->shown.size() == 1; }));
    EXPECT_EQ(shown->shown.first().summary, "New mail in Shop");
    EXPECT_EQ(shown->shown.first().body, "No subject");
}

}  // namespace
