// The Insights window's controls on real widgets against a running server: the settings popover, the kind picker
// and its colours, the content's states and filter, the toolbar's actions, the controller's search field, and the
// settings rows that lead to and switch the capture.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWindow>

#include "app/dumps/views/CustomSegmentedPicker.h"
#include "app/dumps/views/DumpServerLogView.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/dumps/views/DumpSettingsScreen.h"
#include "app/dumps/views/DumpViewController.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/tests/DumpViewsTestSupport.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/mail/PersistenceController.h"
#include "app/settings/SettingsRouters.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/tests/StandInSettingsPanes.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

namespace {

using namespace plix;
using apitest::waitFor;

// Each test gets its own running server, a model on the shared store and one connected page, and
// reads the frames that page received to learn what was broadcast. AppState, the config and the
// user defaults are process-wide, so SetUp first puts the settings the tests start from to known
// values.
struct DumpWindow : ::testing::Test {
    std::unique_ptr<dumptest::RunningServer> running;
    std::unique_ptr<DumpViewModel> model;
    std::unique_ptr<apitest::DumpsPage> page;

    void SetUp() override {
        (void)dumptest::webEngineReady;
        // The override is static and outlives the test, so TearDown has to take it back.
        DumpWebView::pageFolderOverride = [] { return QStringLiteral(PLIX_DUMPS_PAGE_DIR); };
        // The hidden kinds live twice, in the user defaults and in AppState. Both are emptied, as
        // one test reads them back from the defaults.
        platform::UserDefaults::standard().remove("dumps_hidden_kinds");
        AppState& state = AppState::shared();
        state.setHiddenDumpKinds({});
        state.setPreservePayloads(false);
        // No threshold: the queries made by keep() take 5 ms and would not count under a higher
        // one.
        state.setMinimumQueryDuration(0);
        running = std::make_unique<dumptest::RunningServer>();
        PlixConfig::update([](PlixConfig& config) { config.dumps = true; });
        // Set before the capture is switched on, so that the switch already finds the dumps
        // configured.
        state.setIsShowingConfiguredDumps(true);  // no FPM to restart here
        state.setInterceptDumps(true);
        model = std::make_unique<DumpViewModel>(PersistenceController::shared().container.viewContext());
        // Tests send their broadcasts right after SetUp. One sent before the session is registered
        // would not reach the page, and the wait for its frame would run out.
        page = running->page();
        // The page's session is registered once the server saw it.
        ASSERT_TRUE(waitFor([&] { return running->server->connectedSessions.snapshot().size() == 1; }));
    }
    void TearDown() override {
        // The page goes before the server it is connected to.
        page.reset();
        running.reset();
        DumpWebView::pageFolderOverride = nullptr;
        AppState::shared().setHiddenDumpKinds({});
        AppState::shared().setIsShowingConfiguredDumps(false);
    }
    // Makes one payload per name and hands the whole list to the server, so names given twice
    // count twice. keep({"dump"}) stores
    // {"payload_type":"dump","payload_name":"dump","data":{"time":5}}.
    void keep(const QStringList& kinds) {
        QList<StoredPayload> list;
        for (const QString& kind : kinds) {
            // The name is pasted into the JSON unescaped, so it must hold no quote or backslash.
            const std::string text = R"({"payload_type":")" + kind.toStdString() + R"(","payload_name":")" +
                                     kind.toStdString() + R"(","data":{"time":5}})";
            const JsonValue object = JsonValue::parse(text);
            list.append({QString::fromStdString(text), DumpPayloadInfo::fromPayload(&object)});
        }
        running->server->payloads().setStoredPayloads(list);
    }
    // Waits up to ten seconds for at least this many frames, not exactly this many. A test that
    // must rule out further frames compares the whole list afterwards.
    bool framesSeen(const std::string& prefix, std::size_t count) {
        return waitFor([&] { return dumptest::framesStarting(*page, prefix).size() >= count; }, 10000);
    }
};

TEST_F(DumpWindow, ABurstOfSliderMovesSavesAndBroadcastsTheLastValueOnce) {
    // A known value in the file, so that finding 0 there after the moves proves the save is still
    // waiting.
    PlixConfig::update([](PlixConfig& config) { config.minimumQueryDuration = 0; });
    plix::testing::RecordingSettingsNavigator settings;
    DumpSettingsPopover popover(AppState::shared(), *running->link, settings);
    // The slider counts tenths of a second, so 12 stands for 1.2 s. The moves follow each other
    // without a return to the event loop, which leaves a delayed save no chance to run in between.
    for (int tenths : {1, 4, 9, 12}) popover.durationSlider()->setValue(tenths);
    // The server and the caption follow at once; the file and the page wait.
    EXPECT_DOUBLE_EQ(running->server->payloads().minimumQueryDuration, 1.2);
    EXPECT_EQ(popover.durationCaption()->text(), "Hide queries faster than 1.2s");
    EXPECT_EQ(PlixConfig::load().minimumQueryDuration, 0);
    // Waiting runs the event loop, and with it the delayed save.
    ASSERT_TRUE(waitFor([&] { return !popover.savePending(); }));
    EXPECT_DOUBLE_EQ(PlixConfig::load().minimumQueryDuration, 1.2);
    ASSERT_TRUE(framesSeen("minQueryDuration:", 1));
    // Gives frames of the earlier moves time to arrive. The exact list below then shows that 0.1,
    // 0.4 and 0.9 were not sent.
    QTest::qWait(200);
    EXPECT_EQ(dumptest::framesStarting(*page, "minQueryDuration:"), std::vector<std::string>{"minQueryDuration:1.2"});

    // Zero turns the filter off and has a caption of its own; one step further, 0.1 s, is the
    // smallest threshold.
    popover.durationSlider()->setValue(0);
    EXPECT_EQ(popover.durationCaption()->text(), "Showing all queries");
    popover.durationSlider()->setValue(1);
    EXPECT_EQ(popover.durationCaption()->text(), "Hide queries faster than 0.1s");
}

TEST_F(DumpWindow, PopoverTogglesWriteTheStateAndPreservingBroadcastsEachFlip) {
    plix::testing::RecordingSettingsNavigator settings;
    DumpSettingsPopover popover(AppState::shared(), *running->link, settings);
    // From off to on and back. The state ends where it began, yet both flips must reach the page,
    // unlike the slider's moves, which are gathered into one frame.
    popover.preserveToggle()->click();
    popover.preserveToggle()->click();
    ASSERT_TRUE(framesSeen("preserveLogs", 2));
    EXPECT_FALSE(AppState::shared().preservePayloads());

    // Hiding Queries takes the duration block away; showing it brings it back.
    ASSERT_TRUE(popover.durationBlock()->isVisibleTo(&popover));
    popover.kindToggle(DumpDisplayKind::queries)->click();
    EXPECT_EQ(AppState::shared().hiddenDumpKinds(), QSet<DumpDisplayKind>{DumpDisplayKind::queries});
    // The choice is written through to the user defaults, not only kept in memory.
    EXPECT_EQ(loadHiddenDumpKinds(platform::UserDefaults::standard()), QSet<DumpDisplayKind>{DumpDisplayKind::queries});
    EXPECT_FALSE(popover.durationBlock()->isVisibleTo(&popover));
    popover.kindToggle(DumpDisplayKind::queries)->click();
    EXPECT_TRUE(popover.durationBlock()->isVisibleTo(&popover));
    EXPECT_EQ(popover.kindToggle(DumpDisplayKind::http)->text(), "Outgoing HTTP");

    EXPECT_EQ(popover.runtimeContextText()->text(), "Runtime context is on ·");
    // Shown first, so that finding it hidden after the click means the click closed it.
    popover.show();
    popover.aiSettingsButton()->click();
    EXPECT_EQ(settings.opened, QStringList{"ai"});
    EXPECT_FALSE(popover.isVisible());
}

TEST_F(DumpWindow, ThePickerCountsKindsOnlyChoosesCountedOnesAndKeepsColours) {
    // Two dumps, a log and no query: "All" counts 3, "Queries" 0.
    keep({"dump", "dump", "log"});
    CustomSegmentedPicker picker({"All", "Dumps", "Queries", "Logs"}, {}, *running->link);
    picker.setSelectedOption("All");
    picker.show();
    EXPECT_EQ(picker.segment("All")->text(), "All (3)");
    EXPECT_EQ(picker.segment("Dumps")->text(), "Dumps (2)");
    EXPECT_EQ(picker.segment("Queries")->text(), "Queries (0)");
    // A segment without payloads cannot be chosen.
    QTest::mouseClick(picker.segment("Queries"), Qt::LeftButton);
    EXPECT_EQ(picker.selectedOption(), "All");
    QTest::mouseClick(picker.segment("Logs"), Qt::LeftButton);
    EXPECT_EQ(picker.selectedOption(), "Logs");

    // "All" has no colour.
    QTest::mousePress(picker.segment("All"), Qt::RightButton);
    EXPECT_EQ(picker.segment("All")->popover(), nullptr);

    PlixConfig::update([](PlixConfig& config) { config.dumpsColor = "blue"; });
    CustomSegmentedPickerOption* dumps = picker.segment("Dumps");
    // The config changed without the segment being told. Hiding and showing it lets it take up the
    // stored colour; without that, the click on blue below might not count as choosing the same
    // colour again.
    dumps->hide();
    dumps->show();
    QTest::mousePress(dumps, Qt::RightButton);
    ASSERT_NE(dumps->popover(), nullptr);
    const QList<platform::ui::NamedColor> colors = dumps->popover()->colors();
    // Swatches are clicked by position, so the list's size and the place of blue are settled
    // before position 4 is used.
    ASSERT_EQ(colors.size(), 7);
    EXPECT_EQ(colors[4].name, "blue");
    // The chosen colour again clears it.
    dumps->popover()->clickSwatch(4);
    // Having no colour is stored as the word "clear", and the page is sent that same word.
    EXPECT_EQ(PlixConfig::load().dumpsColor, "clear");
    ASSERT_TRUE(framesSeen("color:", 1));
    dumps->popover()->clickSwatch(0);
    EXPECT_EQ(PlixConfig::load().dumpsColor, "red");
    ASSERT_TRUE(framesSeen("color:", 2));
    // The frame carries the kind in lower case, "dumps", not the segment's label "Dumps", and the
    // two arrive in the order of the clicks.
    EXPECT_EQ(dumptest::framesStarting(*page, "color:"),
              (std::vector<std::string>{"color:dumps:clear", "color:dumps:red"}));
    dumps->popover()->close();
}

TEST_F(DumpWindow, TheContentShowsThePageOnlyWhilePayloadsAreVisible) {
    DumpServerLogView view(*model, AppState::shared(), *running->link);
    view.resize(600, 400);
    view.show();
    // The view holds either an empty state or the web view. The accessor of the one that is absent
    // returns null, so each is checked before use.
    ASSERT_NE(view.emptyState(), nullptr);
    EXPECT_EQ(view.emptyState()->objectName(), "LearnMoreState");
    AppState::shared().setInterceptDumps(false);
    // With nothing kept, the capture decides which empty state shows: LearnMoreState while it is
    // on, PausedState while it is off. Flipping it swaps the state at once.
    EXPECT_EQ(view.emptyState()->objectName(), "PausedState");
    // "Start capturing" switches the capture on.
    view.emptyState()->button()->click();
    EXPECT_TRUE(AppState::shared().interceptDumps());
    EXPECT_EQ(view.emptyState()->objectName(), "LearnMoreState");
    // "Learn more" opens the documentation and asks for the window it is in to close.
    QList<QUrl> opened;
    // A global hook is replaced so that no browser opens. It refers to the local list and is
    // therefore reset straight after the click.
    openInsightsDocumentation = [&opened](const QUrl& url) { opened << url; };
    int closes = 0;
    QObject::connect(&view, &DumpServerLogView::closeRequested, [&closes] { ++closes; });
    view.emptyState()->button()->click();
    openInsightsDocumentation = nullptr;
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(closes, 1);

    keep({"executed_query"});
    // Kept payloads win over the paused state, so the order of the two checks inside the view
    // matters.
    AppState::shared().setInterceptDumps(false);
    ASSERT_NE(view.webView(), nullptr) << "kept payloads show even while capture is paused";
    EXPECT_EQ(view.emptyState(), nullptr);

    // Choosing a kind tells the page; hiding the chosen kind falls back to "All" and tells it too.
    view.picker()->setSelectedOption("Queries");
    ASSERT_TRUE(framesSeen("payloadFilter:", 1));
    // One change with two effects: the chosen option is no longer offered, and the single kept
    // payload is no longer visible.
    AppState::shared().setHiddenDumpKinds({DumpDisplayKind::queries});
    EXPECT_EQ(view.selectedOption(), "All");
    ASSERT_TRUE(framesSeen("payloadFilter:", 2));
    EXPECT_EQ(dumptest::framesStarting(*page, "payloadFilter:"),
              (std::vector<std::string>{"payloadFilter:Queries", "payloadFilter:All"}));
    // Only the hidden kind leaves the options; the rest keep their order.
    EXPECT_EQ(view.visibleOptions(), (QStringList{"All", "Dumps", "Jobs", "Requests", "Logs", "Cache"}));
    // The only kept payload is hidden now: the page goes.
    EXPECT_EQ(view.webView(), nullptr);
    // PausedState and not LearnMoreState, because the capture has been off since the payload was
    // kept.
    EXPECT_EQ(view.emptyState()->objectName(), "PausedState");
}

TEST_F(DumpWindow, ANarrowWindowHasNoPickerAndItsFallbackBroadcastsNothing) {
    AppState::shared().setHiddenDumpKinds({});
    DumpServerLogView view(*model, AppState::shared(), *running->link);
    // 350 is the widest size without a picker; 351 below is the first with one.
    view.resize(350, 400);
    view.show();
    EXPECT_FALSE(view.pickerShown());
    EXPECT_FALSE(view.picker()->isVisible());
    // Set on the view itself, since there is no picker in sight to choose with.
    view.setSelectedOption("Logs");
    AppState::shared().setHiddenDumpKinds({DumpDisplayKind::logs});
    EXPECT_EQ(view.selectedOption(), "All");
    // A frame that must not come cannot be waited for, so the test allows 300 ms for one to turn
    // up.
    QTest::qWait(300);
    EXPECT_TRUE(dumptest::framesStarting(*page, "payloadFilter:").empty());
    view.resize(351, 400);
    EXPECT_TRUE(view.picker()->isVisible());
}

TEST_F(DumpWindow, TheToolbarClearsFlipsTheOrderAndTheCapture) {
    keep({"dump"});
    plix::testing::RecordingSettingsNavigator settings;
    DumpToolbarViewRight toolbar(*model, AppState::shared(), *running->link, settings);
    // The server's list is empty as soon as the click returns; the page learns of it a little
    // later through its frame.
    toolbar.clearButton()->click();
    EXPECT_TRUE(running->server->payloads().storedPayloads().isEmpty());
    ASSERT_TRUE(framesSeen("clearAll", 1));

    // SetUp does not set the order, so the test works from whatever it finds, and the second click
    // puts it back.
    const bool before = AppState::shared().showNewDumpsOnTop();
    toolbar.newestFirstButton()->click();
    EXPECT_EQ(PlixConfig::load().showNewDumpsOnTop, !before);
    toolbar.newestFirstButton()->click();
    EXPECT_EQ(PlixConfig::load().showNewDumpsOnTop, before);
    // One frame for each click, though the second undoes the first.
    ASSERT_TRUE(framesSeen("reverse", 2));

    // The tooltip names what a click would do, not how things stand: a pinned window reads
    // "Unpin".
    EXPECT_EQ(toolbar.keepOnTopButton()->toolTip(), AppState::shared().keepDumpsOnTop() ? "Unpin" : "Keep on top");
    const bool pinned = AppState::shared().keepDumpsOnTop();
    toolbar.keepOnTopButton()->click();
    EXPECT_EQ(AppState::shared().keepDumpsOnTop(), !pinned);
    EXPECT_EQ(toolbar.keepOnTopButton()->toolTip(), pinned ? "Keep on top" : "Unpin");
    // Puts the pin back, as TearDown does not touch it.
    toolbar.keepOnTopButton()->click();

    toolbar.captureToggle()->click();
    EXPECT_FALSE(AppState::shared().interceptDumps());
    EXPECT_TRUE(toolbar.captureToggle()->toolTip().startsWith("Paused:"));
    toolbar.captureToggle()->click();
    EXPECT_TRUE(AppState::shared().interceptDumps());

    toolbar.settingsButton()->click();
    EXPECT_TRUE(toolbar.showPopover());
    // The popover is hidden directly and not through its button. showPopover() must follow that
    // too, or the toolbar would take a closed popover for an open one.
    toolbar.popover()->hide();
    EXPECT_FALSE(toolbar.showPopover());
}

// Every frame of the pulse draws the whole window again, its web view too: it runs only while capturing and while
// the window can be seen, and comes back with the window.
// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    // An event filter sees the paint events without a subclass of the widget. The count is the
    // caller's and is held by reference, so it must outlive this object.
    PaintCounter(QWidget& widget, int& count) : count_(count) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count_;
        // False passes the event on. True would swallow it, and the widget would no longer paint.
        return false;
    }

private:
    int& count_;
};

TEST_F(DumpWindow, TheCapturePulseRunsOnlyWhileTheWindowIsSeenAtAFewFramesASecond) {
    AppState::shared().setInterceptDumps(true);
    QWidget window;
    auto* toggle = new InsightsCaptureToggle(AppState::shared(), &window);
    EXPECT_FALSE(toggle->isPulsing()) << "not before the window shows";
    window.show();
    // Calling show() is not enough: the pulse depends on the window being seen, which holds once
    // the window system has exposed it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(toggle->isPulsing());
    AppState::shared().setInterceptDumps(false);
    EXPECT_FALSE(toggle->isPulsing()) << "paused";
    AppState::shared().setInterceptDumps(true);
    EXPECT_TRUE(toggle->isPulsing());
    window.hide();
    EXPECT_FALSE(toggle->isPulsing()) << "the window closed";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(toggle->isPulsing()) << "shown again";
    // Each frame has the whole window composed again, a web view too: a few a second, not a smooth animation's.
    // Counted against the time they took, so a loaded machine's late frames neither miss nor pass for a fast pulse:
    // a frame each tick (half a second, which a coarse timer may shorten a little), one more where a tick falls at the
    // count's start, and the few of the window's showing again.
    int frames = 0;
    QElapsedTimer pulsing;
    pulsing.start();
    // Declared after the count it refers to, so it is destroyed first.
    PaintCounter counter(*toggle, frames);
    // Eight frames at two a second take about four seconds; twenty leave room for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames >= 8; }, 20000)) << "it still pulses";
    // Eight frames in 4000 ms stay under the limit of 4000 / 400 + 4 = 14. At sixty a second,
    // eight would be there after some 133 ms, where the limit is 0 + 4, and the check fails.
    EXPECT_LE(frames, pulsing.elapsed() / 400 + 4) << pulsing.elapsed() << " ms";
    // The window system may carry out minimising and restoring later, so these checks wait,
    // whereas those after hide() look at once.
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toggle->isPulsing(); })) << "minimised";
    window.setWindowState(Qt::WindowNoState);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->isPulsing(); })) << "restored";
}

// On a real X server, which tells when the window is wholly covered. A view composed through GL (the page's web view
// is one) has the toolkit make the window anew when it joins it, and the pulse follows the new window.
TEST(DumpWindowOnDisplay, TheCapturePulseStopsWhileCoveredAlsoOnceAGLViewMadeTheWindowAnew) {
    // Being covered is something the X server reports, so on another platform the test stops here.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    AppState::shared().setInterceptDumps(true);
    QWidget window;
    window.setGeometry(200, 200, 400, 300);
    auto* toggle = new InsightsCaptureToggle(AppState::shared(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->isPulsing(); })) << "shown";

    // Takes the cover through whole, half, whole and gone, and expects the pulse to stop and
    // resume each time. The window's geometry is read afresh at each step.
    const auto coverAndUncover = [&](const std::string& when) {
        QWidget cover;
        // Twenty pixels beyond the window on every side: a window of 400 by 300 at 200,200 gets a
        // cover of 440 by 340 at 180,180.
        cover.setGeometry(window.geometry().adjusted(-20, -20, 20, 20));
        cover.show();
        // A failed ASSERT inside the lambda leaves only the lambda; the test goes on after the
        // call.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !toggle->isPulsing(); })) << "wholly covered, " << when;
        // The right edge moves in by 200, so the cover ends at x = 400 and the right half of the
        // window, from 400 to 600, shows again.
        cover.setGeometry(window.geometry().adjusted(-20, -20, -200, 20));
        EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->isPulsing(); })) << "half covered, " << when;
        cover.setGeometry(window.geometry().adjusted(-20, -20, 20, 20));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !toggle->isPulsing(); })) << "covered again, " << when;
        cover.hide();
        EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->isPulsing(); })) << "uncovered, " << when;
    };
    coverAndUncover("first window");

    // The pointer turns null if the QWindow is destroyed. The native id is kept as well, for the
    // case that the same QWindow gets a new native window.
    const QPointer<QWindow> first = window.windowHandle();
    const WId firstId = window.winId();
    auto* view = new QOpenGLWidget(&window);
    view->setGeometry(0, 40, 400, 260);
    view->show();
    // internalWinId() only reads the id. winId() could create a native window itself and so bring
    // about the change being looked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull() || window.internalWinId() != firstId; }))
        << "the toolkit kept the window: this case no longer shows a window made anew";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->isPulsing(); })) << "the window made anew";
    // The same round again: a pulse still tied to the first window would miss the covering of the
    // new one.
    coverAndUncover("window made anew");
}

// The pattern takes in the whole suite above, so a case added there runs too. This suite's own
// name does not match it.
TEST(DumpWindowDesktop, UnderXvfb) { plix::testing::runOnXvfb("DumpWindowOnDisplay.*"); }

TEST_F(DumpWindow, ReturnAdvancesTheMatchOnlyWithTextAndOtherFieldsAreIgnored) {
    DumpViewController controller(*running->link);
    QLineEdit search, other;
    // This property is what marks the field to follow. The second field lacks it, so neither its
    // text nor its keys may reach the model.
    search.setProperty("searchField", true);
    controller.followSearchField(&search);
    controller.followSearchField(&other);
    // The controller's model, not the fixture's. Its index need not start at zero, so the checks
    // are relative to where it stands.
    DumpViewModel& shared = controller.dumpViewModel();
    const int start = shared.highlightIndex();
    QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(shared.highlightIndex(), start);
    search.setText("needle");
    EXPECT_EQ(shared.searchText(), "needle");
    for (int i = 0; i < 3; ++i) QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(shared.highlightIndex(), start + 3);
    other.setText("elsewhere");
    EXPECT_EQ(shared.searchText(), "needle");
    search.clear();

    // Removed first, so that a date found afterwards can only have been written by show().
    platform::UserDefaults::standard().remove("dumps_last_used_at");
    controller.show();
    // A missing entry becomes an empty text, which is no valid date and fails the check below.
    const QString first = platform::UserDefaults::standard().string("dumps_last_used_at").value_or("");
    EXPECT_TRUE(QDateTime::fromString(first, Qt::ISODate).isValid()) << first.toStdString();
}

TEST_F(DumpWindow, TheSettingsRowsLeadToTheAIPaneAndTheWindowAndSwitchTheCapture) {
    QStringList posted;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, running->server.get(),
                     [&](const QString& name) { posted << name; });
    plix::testing::RecordingSettingsNavigator settings;
    DumpSettingsContent content(settings);
    content.aiSettingsButton()->click();
    content.showInsightsButton()->click();
    // Only the AI button goes through the navigator. The other one posts a notification, so the
    // navigator's list stays at one entry.
    EXPECT_EQ(settings.opened, QStringList{"ai"});
    ASSERT_TRUE(waitFor([&] { return posted.contains("openDumps"); }));

    posted.clear();
    // The capture is off before the row is made, so the row has to start without its command line
    // part.
    AppState::shared().setInterceptDumps(false);
    RuntimeContextSettingsRow row(AppState::shared());
    row.show();
    EXPECT_FALSE(row.commandLineLine()->isVisible());
    row.captureSwitch()->click();
    EXPECT_TRUE(AppState::shared().interceptDumps());
    EXPECT_TRUE(row.commandLineLine()->isVisible());
    // The state is changed from outside the row, and the switch must follow.
    AppState::shared().setWatchViaCLI(true);
    EXPECT_TRUE(row.commandLineSwitch()->isChecked());
    AppState::shared().setWatchViaCLI(false);
    EXPECT_TRUE(RuntimeContextSettingsRow::handleRuntimeContextLink(runtimeContextWindowURL));
    // Compared as a whole list, cleared above: the link posts exactly one notification, and the
    // switches flipped in between posted none.
    ASSERT_TRUE(waitFor([&] { return posted == QStringList{"openDumps"}; }));
}

}  // namespace

namespace {

TEST(InsightsSettingsPages, TheSettingsWindowShowsTheInsightsPage) {
    plix::testing::RecordingSettingsNavigator settings;
    SettingsPaneMakers panes = plix::testing::standInSettingsPanes();
    panes.dumps = [&settings] { return makeInsightsSettingsPane(settings); };
    panes.features = [&settings] {
        // standInSettingsPane() returns a maker, hence the second pair of brackets; the Insights
        // page is then added around the pane it makes.
        return withFeatureInsightsPage(plix::testing::standInSettingsPane(featurePagesPane)(), settings);
    };
    QWidget window;
    // Chosen before the content is built, so that the features pane finds its destination waiting.
    FeatureSettingsRouter::shared().setDestination(FeatureSettingsPage::insights);
    window.setProperty("pane", "features");
    SettingsWindowContent content(&window, panes, [] { return false; });
    window.show();
    content.show();
    QTest::qWait(100);
    content.select("features");
    QWidget* features = content.page("features");
    ASSERT_NE(features, nullptr);
    // Looked up by type: both ways into the settings must end at the same kind of content.
    EXPECT_NE(features->findChild<DumpSettingsContent*>(), nullptr);
    content.select("dumps");
    ASSERT_NE(content.page("dumps"), nullptr);
    EXPECT_NE(content.page("dumps")->findChild<DumpSettingsContent*>(), nullptr);
    // The router is shared by the process; a destination left here would steer later tests.
    FeatureSettingsRouter::shared().setDestination(std::nullopt);
}

}  // namespace
