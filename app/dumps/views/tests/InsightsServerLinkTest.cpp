// The Insights window's link to the internal API server: each control of the window reaches its one call, every
// call crosses the wire as one message and runs the same call on the application's side, messages the window
// never sends run nothing, and the child's mirror answers as the server would and announces only changes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <vector>

#include "app/dumps/views/CustomSegmentedPicker.h"
#include "app/dumps/views/DumpServerLogView.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/dumps/views/tests/DumpViewsTestSupport.h"
#include "app/dumps/views/tests/RecordingInsightsLink.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace {

using namespace plix;
using apitest::waitFor;
using dumptest::RecordingInsightsLink;

// The window's views over a recording link, the application's state put back after each test.
struct InsightsLinkViews : ::testing::Test {
    // The first member, so the last to be destroyed: it outlives the link, the model and all that
    // TearDown does.
    apitest::RestoredSettings restoredSettings;
    dumptest::OwnApiListener api;
    RecordingInsightsLink link;
    std::unique_ptr<DumpViewModel> model;
    // These three are read while the fixture is constructed, before SetUp runs, and so hold what
    // TearDown must put back.
    bool newestFirst = AppState::shared().showNewDumpsOnTop();
    bool preserve = AppState::shared().preservePayloads();
    bool intercept = AppState::shared().interceptDumps();

    void SetUp() override {
        (void)dumptest::webEngineReady;
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("page"));
        // A page of one line is enough: the test looks for the link's token where the placeholder
        // stands.
        plix::testing::writeFile((folder + "/index.html").toStdString(), "<p id=t>PLIX_DUMPS_TOKEN</p>");
        // The folder is captured by value because the override is called long after SetUp has
        // returned.
        DumpWebView::pageFolderOverride = [folder]() -> const QString& { return folder; };
        link.token = QStringLiteral("link-token");
        AppState::shared().setHiddenDumpKinds({});
        AppState::shared().setMinimumQueryDuration(0);
        model = std::make_unique<DumpViewModel>(PersistenceController::shared().container.viewContext());
    }
    void TearDown() override {
        DumpWebView::pageFolderOverride = nullptr;
        AppState& state = AppState::shared();
        state.setShowNewDumpsOnTop(newestFirst);
        state.setPreservePayloads(preserve);
        state.setMinimumQueryDuration(0);
        // Raised only around the switch of the capture and lowered after it. The other order would
        // switch the capture while the dumps count as not configured.
        state.setIsShowingConfiguredDumps(true);  // no FPM to restart here
        state.setInterceptDumps(intercept);
        state.setIsShowingConfiguredDumps(false);
    }
};

TEST_F(InsightsLinkViews, TheToolbarAndItsPopoverMakeOneCallPerAction) {
    plix::testing::RecordingSettingsNavigator settings;
    DumpToolbarViewRight toolbar(*model, AppState::shared(), link, settings);
    toolbar.clearButton()->click();
    toolbar.newestFirstButton()->click();
    // The whole list is compared, so a second call for the same click would fail as well.
    EXPECT_EQ(link.calls, (QStringList{"clearAll", "sendReverse"}));

    toolbar.settingsButton()->click();
    ASSERT_TRUE(toolbar.showPopover());
    DumpSettingsPopover& popover = *toolbar.popover();
    // Emptied, so that the positions used below count from the popover's first action.
    link.calls.clear();
    popover.preserveToggle()->click();
    // Each move of the slider changes the counts at once; the page hears of the last one when it rests.
    for (int tenths : {4, 12}) popover.durationSlider()->setValue(tenths);
    EXPECT_EQ(link.calls, (QStringList{"preserveLogs", "setMinimumQueryDuration 0.4", "setMinimumQueryDuration 1.2"}));
    ASSERT_TRUE(waitFor([&] { return !popover.savePending(); }));
    // Skips the three calls checked above. What is left must be a single send with the resting
    // value; one for 0.4 would show up here.
    EXPECT_EQ(link.calls.mid(3), QStringList{"sendMinQueryDuration 1.2"});
    popover.hide();
}

TEST_F(InsightsLinkViews, ThePickerCountsWhatTheLinkAnswersAndSendsTheChosenColour) {
    // No payload is stored anywhere: the picker can know these numbers only from the link.
    // "Queries" is left out on purpose and has to read as 0.
    link.counts = {{"All", 3}, {"Dumps", 2}, {"Requests", 1}};
    CustomSegmentedPicker picker({"All", "Dumps", "Queries", "Requests"}, {}, link);
    picker.setSelectedOption("All");
    picker.show();
    EXPECT_EQ(picker.segment("Dumps")->text(), "Dumps (2)");
    EXPECT_EQ(picker.segment("Queries")->text(), "Queries (0)");
    QTest::mouseClick(picker.segment("Queries"), Qt::LeftButton);
    EXPECT_EQ(picker.selectedOption(), "All") << "nothing to show";
    QTest::mouseClick(picker.segment("Requests"), Qt::LeftButton);
    EXPECT_EQ(picker.selectedOption(), "Requests");

    PlixConfig::update([](PlixConfig& config) { config.requestsColor = "blue"; });
    CustomSegmentedPickerOption* requests = picker.segment("Requests");
    // Showing the segment again lets it take up the blue just written to the config.
    requests->hide();
    requests->show();
    QTest::mousePress(requests, Qt::RightButton);
    ASSERT_NE(requests->popover(), nullptr);
    requests->popover()->clickSwatch(4);  // the chosen blue again: cleared
    requests->popover()->clickSwatch(0);
    requests->popover()->close();
    // The list holds the two colours and nothing for the clicks on segments. The picker alone does
    // not send the filter; that comes with the view around it, as the next test shows.
    EXPECT_EQ(link.calls, (QStringList{"sendColor requests clear", "sendColor requests red"}));
}

TEST_F(InsightsLinkViews, TheContentFollowsTheLinksAnnouncementsAndTheChosenKindReachesIt) {
    // Configured and capturing, so that an empty window shows LearnMoreState, as the end of the
    // test expects.
    AppState::shared().setIsShowingConfiguredDumps(true);
    AppState::shared().setInterceptDumps(true);
    DumpServerLogView view(*model, AppState::shared(), link);
    view.resize(600, 400);
    view.show();
    ASSERT_NE(view.emptyState(), nullptr);

    // Plain fields of the recording link: changing them tells nobody. The view looks again when
    // the signal comes.
    link.visible = true;
    link.counts = {{"All", 1}, {"Queries", 1}};
    EXPECT_NE(view.emptyState(), nullptr) << "not before the link announces it";
    emit link.storedPayloadsChanged();
    // Null if the content is any other widget, which the next line would catch.
    auto* page = qobject_cast<DumpWebView*>(view.webView());
    ASSERT_NE(page, nullptr);
    // The placeholder in the page's file has been replaced by the token the link gave.
    EXPECT_TRUE(page->lastPage().contains("<p id=t>link-token</p>")) << page->lastPage().toStdString();

    view.picker()->setSelectedOption("Queries");
    EXPECT_EQ(link.calls, QStringList{"sendPayloadFilter Queries"});

    link.visible = false;
    link.counts.clear();
    emit link.storedPayloadsChanged();
    // Going back works by the same signal: the page is dropped and an empty state takes its place.
    EXPECT_EQ(view.webView(), nullptr);
    ASSERT_NE(view.emptyState(), nullptr);
    EXPECT_EQ(view.emptyState()->objectName(), "LearnMoreState");
}

// The name expected on the wire, with the call itself as a function, so that one entry can be run
// on several links.
struct Call {
    const char* name;
    std::function<void(InsightsServerLink&)> make;
};

TEST(InsightsLinkWire, EveryCallCrossesAsOneMessageAndRunsTheSameCallOnTheOtherSide) {
    // Takes in the ends of the slider's range, 0 and 3, and the colour "clear". Colours name a
    // kind in lower case, as "requests", while filters carry the picker's label, "Requests".
    const Call calls[] = {
        {"sendColor", [](InsightsServerLink& l) { l.sendColor("dumps", "red"); }},
        {"sendColor", [](InsightsServerLink& l) { l.sendColor("requests", "clear"); }},
        {"sendColor", [](InsightsServerLink& l) { l.sendColor("cache", "gray"); }},
        {"sendPayloadFilter", [](InsightsServerLink& l) { l.sendPayloadFilter("All"); }},
        {"sendPayloadFilter", [](InsightsServerLink& l) { l.sendPayloadFilter("Requests"); }},
        {"sendReverse", [](InsightsServerLink& l) { l.sendReverse(); }},
        {"preserveLogs", [](InsightsServerLink& l) { l.preserveLogs(); }},
        {"clearAll", [](InsightsServerLink& l) { l.clearAll(); }},
        {"setMinimumQueryDuration", [](InsightsServerLink& l) { l.setMinimumQueryDuration(0); }},
        {"setMinimumQueryDuration", [](InsightsServerLink& l) { l.setMinimumQueryDuration(1.7); }},
        {"sendMinQueryDuration", [](InsightsServerLink& l) { l.sendMinQueryDuration(0.1); }},
        {"sendMinQueryDuration", [](InsightsServerLink& l) { l.sendMinQueryDuration(3); }},
    };
    for (const Call& call : calls) {
        // One recorder takes the call directly, the other by way of the message.
        // sendColor("dumps", "red") must leave the same entry in both.
        RecordingInsightsLink direct, received;
        call.make(direct);
        std::vector<QJsonObject> sent;
        RemoteInsightsLink remote([&sent](const QJsonObject& message) { sent.push_back(message); });
        call.make(remote);
        // Asserted, since the lines below read the first message.
        ASSERT_EQ(sent.size(), 1u) << call.name;
        EXPECT_EQ(sent[0].value("type"), "insights") << call.name;
        EXPECT_EQ(sent[0].value("call"), call.name);
        EXPECT_TRUE(applyInsightsLinkCall(sent[0], received)) << call.name;
        // Without this, two empty lists would compare equal and a call that recorded nothing would
        // pass.
        ASSERT_EQ(direct.calls.size(), 1) << call.name;
        EXPECT_EQ(received.calls, direct.calls) << call.name;
    }

    std::vector<QJsonObject> sent;
    RemoteInsightsLink remote([&sent](const QJsonObject& message) { sent.push_back(message); });
    remote.sendColor("queries", "green");
    remote.setMinimumQueryDuration(0.5);
    // The fields are spelled out here because the round trip above would still pass if both sides
    // renamed one together.
    EXPECT_EQ(sent, (std::vector<QJsonObject>{
                        {{"type", "insights"}, {"call", "sendColor"}, {"kind", "queries"}, {"color", "green"}},
                        {{"type", "insights"}, {"call", "setMinimumQueryDuration"}, {"seconds", 0.5}}}));
}

TEST(InsightsLinkWire, MessagesTheWindowNeverSendsRunNothing) {
    // Fills in a valid type and call, so that a case differs from an accepted message only in its
    // arguments. Cases with a broken type or call are written out by hand where needed.
    const auto message = [](const char* call, QJsonObject arguments = {}) {
        arguments.insert("type", "insights");
        arguments.insert("call", call);
        return arguments;
    };
    // Each case is a small step away from a message that would run: 3.1 s where 3 is accepted,
    // "Dumps" where "dumps" is. The colon matters because the page's frames use it between fields,
    // as in color:dumps:red; a kind of "dumps:x" would shift the fields after it.
    const std::pair<const char*, QJsonObject> refused[] = {
        {"no type", {{"call", "sendReverse"}}},
        {"another type", {{"type", "mail"}, {"call", "sendReverse"}}},
        {"no call", {{"type", "insights"}}},
        {"a call that is no text", {{"type", "insights"}, {"call", 3}}},
        {"an unknown call", message("increaseFontSize")},
        {"a call of another letter case", message("clearall")},
        {"an argument missing", message("sendColor", {{"kind", "dumps"}})},
        {"a kind that is no text", message("sendColor", {{"kind", 1}, {"color", "red"}})},
        {"a duration that is a text", message("sendMinQueryDuration", {{"seconds", "1.0"}})},
        {"a duration that is null", message("setMinimumQueryDuration", {{"seconds", QJsonValue::Null}})},
        {"an argument too many", message("clearAll", {{"kind", "dumps"}})},
        {"an argument of another call", message("sendReverse", {{"text", "All"}})},
        {"a kind the picker has not", message("sendColor", {{"kind", "views"}, {"color", "red"}})},
        {"a kind by its label", message("sendColor", {{"kind", "Dumps"}, {"color", "red"}})},
        {"a kind with a separator", message("sendColor", {{"kind", "dumps:x"}, {"color", "red"}})},
        {"a colour the swatches have not", message("sendColor", {{"kind", "dumps"}, {"color", "cyan"}})},
        {"a colour with a separator", message("sendColor", {{"kind", "dumps"}, {"color", "red:x"}})},
        {"a filter by its stored name", message("sendPayloadFilter", {{"text", "queries"}})},
        {"an empty filter", message("sendPayloadFilter", {{"text", ""}})},
        {"a filter of an array", message("sendPayloadFilter", {{"text", QJsonArray{"All"}}})},
        {"a negative duration", message("setMinimumQueryDuration", {{"seconds", -0.1}})},
        {"a duration past the slider", message("sendMinQueryDuration", {{"seconds", 3.1}})},
        {"a huge duration", message("sendMinQueryDuration", {{"seconds", 1e300}})},
    };
    for (const auto& [why, bad] : refused) {
        RecordingInsightsLink target;
        // Both are checked: a call that ran and was then reported as refused would pass the first
        // line alone.
        EXPECT_FALSE(applyInsightsLinkCall(bad, target)) << why;
        EXPECT_TRUE(target.calls.isEmpty()) << why;
    }
}

// Takes whole JSON texts, so a case can set each payload's duration. Equal texts stay separate
// payloads, and the order is kept.
QList<StoredPayload> kept(const std::vector<std::string>& texts) {
    QList<StoredPayload> list;
    for (const std::string& text : texts) {
        const JsonValue object = JsonValue::parse(text);
        list.append({QString::fromStdString(text), DumpPayloadInfo::fromPayload(&object)});
    }
    return list;
}

TEST(InsightsLinkState, TheMirrorAnswersAsTheServerDoesAndAnnouncesOnlyChanges) {
    apitest::RestoredSettings restoredSettings;
    AppState& state = AppState::shared();
    state.setHiddenDumpKinds({DumpDisplayKind::logs});
    // The threshold is in seconds and a payload's time in milliseconds: 0.004 is 4 ms, so the
    // query of 5 counts and the one of 2 does not.
    state.setMinimumQueryDuration(0.004);
    InternalAPIServer server(plix::testing::unreadInsightsPipeline(), nullptr);
    server.payloads().setStoredPayloads(
        kept({R"({"payload_type":"dump","payload_name":"dump"})", R"({"payload_type":"dump","payload_name":"dump"})",
              R"({"payload_type":"executed_query","payload_name":"query","data":{"time":5}})",
              R"({"payload_type":"executed_query","payload_name":"query","data":{"time":2}})",
              R"({"payload_type":"log","payload_name":"log"})"}));

    // Nothing is sent in this test, so the sender does nothing; the mirror is fed by hand.
    RemoteInsightsLink remote([](const QJsonObject&) {});
    QSignalSpy announced(&remote, &InsightsServerLink::storedPayloadsChanged);
    // Before the first state the mirror answers with zeros and does not fail.
    EXPECT_EQ(remote.payloadCount("All"), 0);
    const QJsonObject first = insightsLinkState(server);
    remote.applyState(first);
    EXPECT_EQ(announced.count(), 1);
    // Hidden kinds are asked for too, as the mirror must agree with the server on those as well.
    QStringList labels{"All"};
    for (DumpDisplayKind kind : allDumpDisplayKinds()) labels << label(kind);
    for (const QString& each : labels)
        EXPECT_EQ(remote.payloadCount(each), server.payloads().payloadCount(each)) << each.toStdString();
    // The hidden logs and the query under the threshold are not counted.
    EXPECT_EQ(remote.payloadCount("All"), 3);
    EXPECT_EQ(remote.payloadCount("Queries"), 1);
    EXPECT_EQ(remote.payloadCount("Logs"), 0);
    // A label nobody knows counts as 0.
    EXPECT_EQ(remote.payloadCount("Nothing"), 0);
    EXPECT_TRUE(remote.hasVisiblePayloads());
    EXPECT_EQ(remote.dumpsToken(), server.dumpsToken());

    remote.applyState(first);
    EXPECT_EQ(announced.count(), 1) << "the same state again";
    // Only the token differs. The counts are the same, yet this must be announced, because the
    // page shown carries the token.
    QJsonObject otherToken = first;
    otherToken["dumpsToken"] = "another";
    remote.applyState(otherToken);
    EXPECT_EQ(announced.count(), 2);
    EXPECT_EQ(remote.dumpsToken(), "another");

    // All three kinds among the stored payloads are now hidden, so nothing is visible although the
    // server still keeps five.
    state.setHiddenDumpKinds({DumpDisplayKind::logs, DumpDisplayKind::dumps, DumpDisplayKind::queries});
    remote.applyState(insightsLinkState(server));
    EXPECT_EQ(announced.count(), 3);
    EXPECT_FALSE(remote.hasVisiblePayloads());
    EXPECT_EQ(remote.payloadCount("Dumps"), 0);
    EXPECT_EQ(remote.dumpsToken(), "") << "the server has not started";
    // Nothing is visible and there is no token: that is the state of nothing, and what a state lacks reads as none.
    remote.applyState({});
    // A count of 0 that is present equals one that is missing, so neither of these two states is
    // news.
    remote.applyState({{"counts", QJsonObject{{"All", 0}}}});
    EXPECT_EQ(announced.count(), 3);
    // A state replaces the one before as a whole, so the earlier counts are back at once, with one
    // announcement.
    remote.applyState(otherToken);
    EXPECT_EQ(announced.count(), 4);
    EXPECT_EQ(remote.payloadCount("All"), 3);

    state.setHiddenDumpKinds({});
    state.setMinimumQueryDuration(0);
}

TEST(InsightsLinkState, TheApplicationsLinkPassesTheServersAnnouncementsOnAndTheSliderOnAtOnce) {
    apitest::RestoredSettings restoredSettings;
    InternalAPIServer server(plix::testing::unreadInsightsPipeline(), nullptr);
    ServerInsightsLink link(server, PersistenceController::shared());
    // Watching before the payloads are stored, so that their announcement is not missed.
    QSignalSpy announced(&link, &InsightsServerLink::storedPayloadsChanged);
    server.payloads().setStoredPayloads(kept({R"({"payload_type":"dump","payload_name":"dump"})"}));
    // One announcement for the whole list set.
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(link.payloadCount("Dumps"), 1);
    link.setMinimumQueryDuration(0.7);
    EXPECT_DOUBLE_EQ(server.payloads().minimumQueryDuration, 0.7);
    // The threshold decides which queries count, so a change of it is announced like a change of
    // the payloads.
    EXPECT_EQ(announced.count(), 2);
    // A call message runs on the application's link as the window's own call would.
    EXPECT_TRUE(applyInsightsLinkCall({{"type", "insights"}, {"call", "clearAll"}}, link));
    EXPECT_TRUE(server.payloads().storedPayloads().isEmpty());
    EXPECT_EQ(link.payloadCount("Dumps"), 0);
}

// Every list of the dumps, whoever made it and when, drops them at the clear itself, not a debounce later.
TEST(InsightsLinkState, TheApplicationsClearEmptiesEveryListOfTheDumpsAtOnce) {
    apitest::RestoredSettings restoredSettings;
    PersistenceController& store = PersistenceController::shared();
    platform::store::Context& context = store.container.viewContext();
    // Made before there are any dumps, while the second model is made after them. The clear has to
    // reach both.
    DumpViewModel before(context);
    for (int i = 0; i < 3; ++i) {
        auto dump = context.insert<CDDump>();
        dump->setDump_id(QStringLiteral("cleared_%1").arg(i));
        dump->setDate(QDateTime::currentDateTimeUtc());
    }
    ASSERT_TRUE(context.save());
    // Read by hand, since the refetch that follows a save is delayed.
    before.fetchDumps();
    DumpViewModel after(context);
    ASSERT_EQ(before.fetchedDumps().size(), 3);
    ASSERT_EQ(after.fetchedDumps().size(), 3);
    // The save's change left the debounce running: a list that waited for it would still show the dumps below.
    InternalAPIServer server(plix::testing::unreadInsightsPipeline(), nullptr);
    ServerInsightsLink link(server, store);
    // No event loop runs between this call and the checks, so a refetch by timer could not have
    // emptied the lists.
    link.clearAll();
    EXPECT_TRUE(before.fetchedDumps().isEmpty());
    EXPECT_TRUE(after.fetchedDumps().isEmpty());
    // A count that fails becomes -1 and so cannot pass for an empty store.
    EXPECT_EQ(context.count({"CDDump"}).value_or(-1), 0);
}

// However many dumps are stored, the model holds the newest page of them, newest first, and knows how many there are
// from the store's count; what it holds follows a save in the debounced refetch, once something asked for it.
TEST(InsightsLinkState, TheModelHoldsTheNewestPageOfTheStoredDumpsAndCountsThemAll) {
    apitest::RestoredSettings restoredSettings;
    PersistenceController& store = PersistenceController::shared();
    platform::store::Context& context = store.container.viewContext();
    // The dumps go however the case ends.
    struct Cleared {
        PersistenceController& store;
        // A destructor, because a failed ASSERT returns from the test early and would skip a last
        // line that cleans up.
        ~Cleared() { store.deleteAllEntities(CDDump::entityName()); }
    } cleared{store};
    struct Case {
        int stored;
        qsizetype held;
    };
    // Nothing, less than a page, exactly a page, and 57 more than the model may hold.
    const Case cases[] = {{0, 0},
                          {3, 3},
                          {DumpViewModel::pageSize, DumpViewModel::pageSize},
                          {DumpViewModel::pageSize + 57, DumpViewModel::pageSize}};
    const QDateTime start(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store.deleteAllEntities(CDDump::entityName()));
        // Stored in an order other than their dates', so that only the store's order puts the newest first.
        for (int i = 0; i < c.stored; ++i) {
            // Visits every number below the total once, provided the total is no multiple of 7.
            // For ten dumps the order is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3. With none stored the loop
            // does not run, so there is no division by zero.
            const int n = (i * 7) % c.stored;
            auto dump = context.insert<CDDump>();
            dump->setDump_id(QStringLiteral("paged_%1").arg(n));
            dump->setDate(start.addSecs(n));
        }
        ASSERT_TRUE(context.save());
        // A model nobody asks for its records (the application's, while no window lists them) reads none and
        // follows no save; made first, its refetch would come before the other model's.
        DumpViewModel unasked(context);
        QSignalSpy unaskedRefetched(&unasked, &DumpViewModel::fetchedDumpsChanged);
        DumpViewModel model(context);
        // The count is not limited to a page: in the last case it is 57 higher than the number of
        // records held.
        EXPECT_EQ(model.storedDumpCount(), c.stored);
        ASSERT_EQ(model.fetchedDumps().size(), c.held);
        // The highest number has the latest date and comes first. With three stored the order is
        // paged_2, paged_1, paged_0.
        for (qsizetype i = 0; i < c.held; ++i)
            ASSERT_EQ(model.fetchedDumps()[i]->dump_id(), QStringLiteral("paged_%1").arg(c.stored - 1 - i));

        auto added = context.insert<CDDump>();
        added->setDump_id(QStringLiteral("newest"));
        // A day after the start, while the others are only seconds after it, so this one must move
        // to the front.
        added->setDate(start.addDays(1));
        ASSERT_TRUE(context.save());
        // Made after the save, yet in time: the refetch waits for its delay and for the event
        // loop, which first runs in the wait below.
        QSignalSpy refetched(&model, &DumpViewModel::fetchedDumpsChanged);
        ASSERT_TRUE(refetched.wait(10 * DumpViewModel::refetchDelayMs));
        EXPECT_EQ(model.storedDumpCount(), c.stored + 1);
        // A page that was full stays at its size, as the oldest record held makes room for the new
        // one.
        ASSERT_EQ(model.fetchedDumps().size(), std::min<qsizetype>(c.stored + 1, DumpViewModel::pageSize));
        EXPECT_EQ(model.fetchedDumps().first()->dump_id(), QStringLiteral("newest"));
        // By now the other model has refetched. This one was made earlier, so its own refetch
        // would already have been counted.
        EXPECT_EQ(unaskedRefetched.count(), 0);
        // Asked at last, it reads what is stored now.
        EXPECT_EQ(unasked.storedDumpCount(), c.stored + 1);
        EXPECT_EQ(unasked.fetchedDumps().size(), model.fetchedDumps().size());
    }
}

}  // namespace
