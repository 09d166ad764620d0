// The dumps stream of a real session of a real orchestrator, with the application's dump store and sockets that
// record their frames: the batches the host hands over, the subscription with its status and snapshot, the Studio's
// clear and the preserve setting through the application state.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/foundation/AppState.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "platform/dispatch/Dispatch.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using Json = platform::json::Value;
using Socket = std::shared_ptr<RecordingSocket>;

class DumpsStream : public RecordedSession {
protected:
    // The Insights pages' notices that the preserve setting changed, counted apart: the host outlives the case.
    const std::shared_ptr<int> pagePushes = std::make_shared<int>(0);
    void configure(DevtoolsOrchestrator::Options& options) override {
        options.desktop.preserveLogs = [pushes = pagePushes] { ++*pushes; };
    }
    void SetUp() override {
        RecordedSession::SetUp();
        DevtoolsDumpStore::shared().clearAll();
        DumpCaptureSettings::note({true, 0.25, false});
    }
    void TearDown() override {
        DevtoolsDumpStore::shared().clearAll();
        RecordedSession::TearDown();
    }

    // Files one dump per value for the folder, as one page request; the stored dumps with their site keys.
    static std::vector<std::pair<std::string, Json>> file(const QString& folder, const std::string& request,
                                                          const QList<int>& values) {
        std::vector<Json> payloads;
        for (int value : values)
            payloads.push_back(Json{{"payload_type", "dump"},
                                    {"site_path", folder.toStdString()},
                                    {"request_id", request},
                                    {"data", {{"value", value}}}});
        std::vector<std::pair<std::string, Json>> filed;
        for (auto& result : DevtoolsDumpStore::shared().add(payloads, true, false)) filed.push_back(*result);
        return filed;
    }
    void deliver(std::vector<std::pair<std::string, Json>> dumps) {
        host->deliverCapturedDumps(std::move(dumps));
        onQueue([] {});  // the hand-over is queued behind this
    }
    static QList<Json> payloadsOf(const Socket& socket) {
        QList<Json> dumps;
        for (const Json& m : socket->received)
            if (m.value("type", "") == "dumps.payload") dumps.append(m["dump"]);
        return dumps;
    }
    static void forget(const QList<Socket>& sockets) {
        for (const Socket& socket : sockets) socket->received.clear();
    }
    static Json status(bool preserve) {
        return Json{
            {"type", "dumps.status"}, {"enabled", true}, {"minQueryDuration", 250.0}, {"preserveLogs", preserve}};
    }
};

TEST_F(DumpsStream, ABatchIsAnnouncedToEveryPageAndEachDumpGoesToTheSubscribersInBatchOrder) {
    const QString parked = parkSites({"shop", "other"});
    Socket a = attach(), b = attach(), idle = attach();

    // Nobody subscribed: every page hears of the batch, none gets a dump.
    deliver(file(parked + "/shop", "r1", {1}));
    for (const Socket& socket : {a, b, idle}) EXPECT_EQ(socket->types(), QStringList{"dumps.activity"});

    dispatch(Json{{"type", "dumps.subscribe"}}, a);
    dispatch(Json{{"type", "dumps.subscribe"}}, b);
    forget({a, b, idle});
    // The batch of the host holds dumps of another site between this site's: they stay out, in any form of the
    // folder's path.
    auto shop = file(parked + "/shop/", "r2", {2, 3});
    auto other = file(parked + "/other", "r2", {9});
    auto last = file(parked + "/./shop", "r2", {4});
    deliver({shop[0], other[0], shop[1], last[0]});
    const QList<Json> expected{shop[0].second, shop[1].second, last[0].second};
    for (const Socket& socket : {a, b}) {
        EXPECT_EQ(socket->types(), (QStringList{"dumps.activity", "dumps.payload", "dumps.payload", "dumps.payload"}));
        EXPECT_EQ(payloadsOf(socket), expected);
    }
    EXPECT_EQ(idle->types(), QStringList{"dumps.activity"}) << "the activity goes out once per batch, before the dumps";
    EXPECT_EQ(expected[0]["data"]["value"], 2);
    EXPECT_EQ(expected[0]["id"], shop[0].second["id"]);

    // A batch with nothing of the site reaches nobody; nor does an unsubscribed page get dumps again.
    forget({a, b, idle});
    deliver(other);
    deliver({});
    for (const Socket& socket : {a, b, idle}) EXPECT_TRUE(socket->received.isEmpty());
    dispatch(Json{{"type", "dumps.unsubscribe"}}, a);
    dispatch(Json{{"type", "dumps.unsubscribe"}}, idle);
    EXPECT_EQ(read<qsizetype>([&] { return session->dumps().subscribers().size(); }), 1);
    deliver(file(parked + "/shop", "r2", {5}));
    EXPECT_EQ(a->types(), QStringList{"dumps.activity"});
    EXPECT_EQ(b->types(), (QStringList{"dumps.activity", "dumps.payload"}));

    // A subscriber the fan-out dropped stays subscribed until its disconnection, and its failing writes stop
    // nothing.
    b->failing = true;
    Socket c = attach();
    dispatch(Json{{"type", "dumps.subscribe"}}, c);
    forget({c});
    deliver(file(parked + "/shop", "r2", {6}));
    EXPECT_EQ(read<qsizetype>([&] { return session->dumps().subscribers().size(); }), 2);
    EXPECT_EQ(c->types(), (QStringList{"dumps.activity", "dumps.payload"}));
    onQueue([&] { session->removeBrowser(b); });
    EXPECT_EQ(read<qsizetype>([&] { return session->dumps().subscribers().size(); }), 1);
}

TEST_F(DumpsStream, SubscribingSendsTheStatusThenTheSnapshotAndAClearHidesTheDumpsFromTheStudioOnly) {
    const QString shop = parkSites({"shop"}) + "/shop";
    const auto filed = file(shop, "r1", {1, 2});
    Socket a = attach(), b = attach();

    // Twice from one page: one entry, and each time the status before the snapshot of the dumps, oldest first.
    dispatch(Json{{"type", "dumps.subscribe"}}, a);
    dispatch(Json{{"type", "dumps.subscribe"}}, a);
    EXPECT_EQ(read<qsizetype>([&] { return session->dumps().subscribers().size(); }), 1);
    const Json snapshot{{"type", "dumps.snapshot"}, {"dumps", Json::array({filed[0].second, filed[1].second})}};
    EXPECT_EQ(a->received, (QList<Json>{status(false), snapshot, status(false), snapshot}));
    EXPECT_TRUE(b->received.isEmpty());
    // The status alone, to a page that asks, subscribed or not.
    dispatch(Json{{"type", "dumps.status.request"}}, b);
    EXPECT_EQ(b->received, QList<Json>{status(false)});

    // A page that never subscribed clears: the subscribers hear of it, the page itself does not.
    forget({a, b});
    dispatch(Json{{"type", "dumps.clear"}}, b);
    EXPECT_EQ(a->received, (QList<Json>{Json{{"type", "dumps.cleared"}}}));
    EXPECT_TRUE(b->received.isEmpty());
    dispatch(Json{{"type", "dumps.subscribe"}}, b);
    EXPECT_EQ(b->received.value(1), (Json{{"type", "dumps.snapshot"}, {"dumps", Json::array()}}));
    EXPECT_EQ(DevtoolsDumpStore::shared().entries(shop.toStdString()).size(), 2u)
        << "the other readers of the store keep them";

    // What comes after the clear is the Studio's again.
    const auto later = file(shop, "r1", {3});
    Socket c = attach();
    dispatch(Json{{"type", "dumps.subscribe"}}, c);
    EXPECT_EQ(c->received.value(1), (Json{{"type", "dumps.snapshot"}, {"dumps", Json::array({later[0].second})}}));
}

TEST_F(DumpsStream, ASiteWithoutAFolderGetsTheStatusAndAnEmptySnapshotAndCannotClear) {
    parkSites({"elsewhere"});
    Socket a = attach();
    dispatch(Json{{"type", "dumps.subscribe"}}, a);
    EXPECT_EQ(a->received, (QList<Json>{status(false), Json{{"type", "dumps.snapshot"}, {"dumps", Json::array()}}}));
    forget({a});
    dispatch(Json{{"type", "dumps.clear"}}, a);
    EXPECT_TRUE(a->received.isEmpty());
}

TEST_F(DumpsStream, ThePreserveSettingChangesOnTheMainThreadAndOnlyAChangeIsAnnounced) {
    AppState& state = AppState::shared();
    state.setPreservePayloads(false);
    int& pagePushes = *this->pagePushes;
    // As the application links them: the setting's change has every session push the status it noted.
    QObject application;
    QObject::connect(&state, &AppState::dumpCaptureChanged, &application, [&] {
        DumpCaptureSettings::note({true, 0.25, state.preservePayloads()});
        host->broadcastDumpsStatus();
    });
    Socket a = attach(), idle = attach();
    dispatch(Json{{"type", "dumps.subscribe"}}, a);
    // Waits for what the dispatch put on the main thread and what that put on the host's queue.
    auto settle = [&] {
        std::atomic<bool> done{false};
        platform::dispatch::mainAsync([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
        onQueue([] {});
    };

    struct Case {
        Json message;
        bool preserve;
    } cases[] = {
        {{{"type", "dumps.preserve.set"}, {"value", true}}, true},
        {{{"type", "dumps.preserve.set"}, {"value", 0}}, false},
        {{{"type", "dumps.preserve.set"}, {"value", "Yes"}}, true},
        {{{"type", "dumps.preserve.set"}, {"value", nullptr}}, false},
        {{{"type", "dumps.preserve.set"}, {"value", 2.5}}, true},
        {{{"type", "dumps.preserve.set"}}, false},
        {{{"type", "dumps.preserve.set"}, {"value", "t"}}, true},
        {{{"type", "dumps.preserve.set"}, {"value", "no"}}, false},
    };
    int changes = 0;
    for (const Case& c : cases) {
        forget({a, idle});
        dispatch(c.message, a);
        settle();
        ++changes;
        EXPECT_EQ(state.preservePayloads(), c.preserve) << c.message.dump();
        EXPECT_EQ(pagePushes, changes) << c.message.dump();
        EXPECT_EQ(a->received, QList<Json>{status(c.preserve)}) << c.message.dump();
        EXPECT_TRUE(idle->received.isEmpty()) << "only the subscribers hear of the setting";
    }
    // The value it already has changes nothing and is announced nowhere.
    forget({a});
    dispatch(Json{{"type", "dumps.preserve.set"}, {"value", false}}, a);
    settle();
    EXPECT_FALSE(state.preservePayloads());
    EXPECT_EQ(pagePushes, changes);
    EXPECT_TRUE(a->received.isEmpty());
}

}  // namespace
