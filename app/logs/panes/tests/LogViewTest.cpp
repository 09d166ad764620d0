/*
 * Checks how log panes are fed from three sources: a service's own log, a copy fetched through a
 * helper, and the lines of the internal API server. A view is built on its source, the source
 * changes, and the text reaching the inner pane is compared. What arrives through the event loop
 * is awaited with a signal spy or a polled condition.
 */
#include "app/logs/panes/LogView.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/api/InternalAPIServer.h"
#include "app/logs/panes/ServiceLogContentView.h"
#include "app/services/PrivilegedService.h"
#include "app/services/tests/FakeHelper.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

using namespace plix;

namespace {

// Launches no process, so its log holds just what a test puts there.
class QuietService : public Service {
public:
    using Service::Service;
    void start() override {}
    void stop() override {}
};

TEST(LogView, AServiceOfItsOwnProcessFollowsItsLogsAndHasNoReload) {
    QuietService redis(QStringLiteral("Redis"));
    redis.setLogs("Server initialized\n");
    LogView view(&redis);
    view.show();
    EXPECT_FALSE(view.isPrivileged());
    EXPECT_EQ(view.pane()->refreshButton(), nullptr);
    EXPECT_EQ(view.pane()->exportName(), "Redis");
    EXPECT_EQ(view.pane()->text(), "Server initialized\n");
    // Appended text is expected at once, without turning the event loop; the emptied log further
    // down is polled for instead.
    redis.appendLogs("Ready to accept connections\n");
    EXPECT_EQ(view.pane()->text(), "Server initialized\nReady to accept connections\n");
    // A new start empties the log: the pane says so.
    redis.clearLogs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pane()->text().isEmpty(); }, 5000));
    EXPECT_EQ(view.pane()->emptyMessage()->text(), "No log output yet.");
    EXPECT_TRUE(view.pane()->emptyMessage()->isVisible());
}

TEST(LogView, AFailedFetchFromTheHelperShowsTheEmptyStateWithReloadEnabled) {
    ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("nohelper").c_str(), 1);
    // The system root is set before the service and the view exist, because a view of this kind
    // starts fetching without being asked.
    Nginx nginx;
    LogView view(&nginx);
    view.show();
    ASSERT_TRUE(view.isPrivileged());
    ASSERT_NE(view.pane()->refreshButton(), nullptr);
    EXPECT_EQ(view.pane()->refreshButton()->toolTip(), "Reload logs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRefreshing(); }, 20000));
    EXPECT_EQ(view.privilegedLogs(), "");
    EXPECT_EQ(view.pane()->emptyMessage()->text(), "No log output yet.");
    EXPECT_TRUE(view.pane()->refreshButton()->isEnabled());
    // The helper's copy is a snapshot: the service's own log does not reach the pane.
    nginx.setLogs("not shown\n");
    EXPECT_EQ(view.pane()->text(), "");
}

class HelperLogView : public plix::testing::FakeHelper {};

TEST_F(HelperLogView, TheHelpersCopyShowsAndReloadIsDisabledWhileItIsFetched) {
    if (IsSkipped()) return;
    DnsMasq resolver;
    LogView view(&resolver);
    QSignalSpy fetched(&view, &LogView::privilegedLogsFetched);
    // No call asked for this fetch: building the view started it, and the spy is in place before
    // the event loop turns.
    ASSERT_TRUE(fetched.wait(20000));
    EXPECT_EQ(view.pane()->text(), "log of DNSMasq");
    EXPECT_EQ(view.pane()->exportName(), "DNSMasq");
    QTest::mouseClick(view.pane()->refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isRefreshing());
    EXPECT_FALSE(view.pane()->refreshButton()->isEnabled());
    view.refreshPrivilegedLogs();  // a second reload while one runs does nothing
    ASSERT_TRUE(fetched.wait(20000));
    // One fetch from building the view and one from the click make two; the call made in between
    // added none.
    EXPECT_EQ(fetched.count(), 2);
    EXPECT_TRUE(view.pane()->refreshButton()->isEnabled());
    EXPECT_EQ(view.pane()->text(), "log of DNSMasq");
}

TEST(InternalApiLogView, ShowsTheServersLinesAsTheyComeUnderItsExportName) {
    InternalAPIServer server(plix::testing::unreadInsightsPipeline(), nullptr);
    server.log("Internal API listening");
    InternalApiLogView view(server);
    EXPECT_EQ(view.pane()->exportName(), "Internal API");
    EXPECT_EQ(view.pane()->refreshButton(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pane()->text().contains("Internal API listening"); }, 5000));
    server.log("second line");
    // Each line gets a prefix that closes with a bracket, so the match begins at that bracket and
    // leaves the rest of the prefix open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.pane()->text().endsWith("] second line"); }, 5000));
    EXPECT_EQ(view.pane()->text(), server.logs());
}

}  // namespace
