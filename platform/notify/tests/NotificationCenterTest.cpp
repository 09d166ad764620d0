#include "platform/notify/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QThread>

#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/tests/FakeNotificationServer.h"
#include "tests/support/TempHome.h"

using namespace platform::notify;

namespace {

// Runs the event loop until the condition holds or the limit passes.
bool waitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct RecordingDelegate : Delegate {
    QList<Response> responses;
    int completions = 0;
    void didReceive(const Response& response, std::function<void()> completion) override {
        responses << response;
        completion();
        ++completions;
    }
};

Request badgeFailure(const QString& identifier = QStringLiteral("badge-shop")) {
    return {identifier,
            {QStringLiteral("Studio badge failed"),
             QStringLiteral("shop.test"),
             QStringLiteral("The page blocked it"),
             QStringLiteral("studio.badge-failed"),
             {{QStringLiteral("studioBadgeFailedSite"), QStringLiteral("shop.test")}}}};
}

const Category badgeCategory{
    QStringLiteral("studio.badge-failed"),
    {{QStringLiteral("studio.badge-failed.turn-off"), QStringLiteral("Turn off for this site")}}};

}  // namespace

// A centre showing through the desktop's notification server of the fixture's bus.
struct DBusCenter : DBusFixture {
    void SetUp() override {
        DBusFixture::SetUp();
        auto owned = std::make_unique<DBusNotificationSink>(*client);
        sink = owned.get();
        center = std::make_unique<UserNotificationCenter>(std::move(owned));
    }
    // Gone before the fixture's bus connections.
    void TearDown() override {
        center.reset();
        DBusFixture::TearDown();
    }
    // The server answers nothing until the semaphore is released.
    void holdServerBusy(QSemaphore& release) {
        QSemaphore busy;
        QMetaObject::invokeMethod(&server, [&] {
            busy.release();
            release.acquire();
        });
        busy.acquire();
    }
    DBusNotificationSink* sink = nullptr;
    std::unique_ptr<UserNotificationCenter> center;
};

TEST_F(DBusCenter, ShowsWithCategoryActionsAndRoutesTheServersActionBackWithItsUserInfo) {
    RecordingDelegate delegate;
    center->setDelegate(&delegate);
    center->setNotificationCategories({badgeCategory});
    ASSERT_TRUE(center->add(badgeFailure()).has_value());
    ASSERT_TRUE(center
                    ->add({QStringLiteral("mail-1"),
                           {QStringLiteral("New mail"),
                            {},
                            QStringLiteral("Hello"),
                            {},
                            {{QStringLiteral("mailId"), QStringLiteral("m-1")}}}})
                    .has_value());

    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0; }));
    ASSERT_EQ(server.calls.size(), 2);
    const auto& shown = server.calls[0];
    EXPECT_EQ(shown.summary, "Studio badge failed");
    EXPECT_EQ(shown.body, "shop.test\nThe page blocked it");
    EXPECT_EQ(shown.actions, (QStringList{"default", "", "studio.badge-failed.turn-off", "Turn off for this site"}));
    EXPECT_EQ(shown.hints.value("category").toString(), "x-studio.badge-failed");
    EXPECT_EQ(server.calls[1].actions, (QStringList{"default", ""}));
    EXPECT_FALSE(server.calls[1].hints.contains("category"));

    serverEmits([&] { emit server.ActionInvoked(101, QStringLiteral("studio.badge-failed.turn-off")); });
    serverEmits([&] { emit server.ActionInvoked(102, QStringLiteral("default")); });
    serverEmits([&] { emit server.ActionInvoked(999, QStringLiteral("default")); });  // not ours
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 2; }));
    EXPECT_EQ(delegate.responses[0].actionIdentifier, "studio.badge-failed.turn-off");
    EXPECT_EQ(delegate.responses[0].request.content.userInfo.value("studioBadgeFailedSite").toString(), "shop.test");
    EXPECT_EQ(delegate.responses[1].actionIdentifier, defaultActionIdentifier);
    EXPECT_EQ(delegate.responses[1].request.content.userInfo.value("mailId").toString(), "m-1");
    EXPECT_EQ(delegate.completions, 2);

    // Once the server closed it, a late action is no longer routed.
    serverEmits([&] { emit server.NotificationClosed(102, 2); });
    ASSERT_TRUE(waitUntil([&] { return center->pendingCount() == 1; }));
    serverEmits([&] { emit server.ActionInvoked(102, QStringLiteral("default")); });
    serverEmits([&] { emit server.ActionInvoked(101, QStringLiteral("default")); });
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 3; }));
    EXPECT_EQ(delegate.responses[2].request.identifier, "badge-shop");
}

TEST_F(DBusCenter, SameIdentifierReplacesTheShownNotification) {
    ASSERT_TRUE(center->add(badgeFailure()).has_value());
    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0; }));
    ASSERT_TRUE(center->add(badgeFailure()).has_value());
    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0; }));
    ASSERT_EQ(server.calls.size(), 2);
    EXPECT_EQ(server.calls[0].replacesId, 0u);
    EXPECT_EQ(server.calls[1].replacesId, 101u);
    EXPECT_EQ(center->pendingCount(), 1);
}

// A server that does not answer for a while holds up nobody: every add returns at once, the calls go out in order
// once it answers, and a replacement of a notification not yet sent is sent alone.
TEST_F(DBusCenter, AddNeverWaitsForABusyServerAndAWaitingReplacementIsSentOnce) {
    QSemaphore release;
    holdServerBusy(release);
    QDeadlineTimer quick(2000);
    for (const QString identifier : {"a", "b", "c"}) ASSERT_TRUE(center->add(badgeFailure(identifier)).has_value());
    ASSERT_TRUE(center->add(badgeFailure(QStringLiteral("c"))).has_value());  // replaces "c", still waiting
    EXPECT_FALSE(quick.hasExpired()) << "add waited for the server";
    EXPECT_EQ(sink->waitingCount(), 3);
    release.release();
    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0; }));
    ASSERT_EQ(server.calls.size(), 3);
    for (const auto& call : server.calls) EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(center->pendingCount(), 3);
    // The server's ids reach the delegate as the sink's own.
    RecordingDelegate delegate;
    center->setDelegate(&delegate);
    serverEmits([&] { emit server.ActionInvoked(103, QStringLiteral("default")); });
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 1; }));
    EXPECT_EQ(delegate.responses[0].request.identifier, "c");
}

// A request whose matter is settled leaves the desktop: one the server shows is closed there, one still waiting
// for a busy server is never sent, one under way is closed once the server has answered for it; a late action on
// any of them reaches no delegate, and a notification the server closed is not closed again.
TEST_F(DBusCenter, ARemovedRequestLeavesTheDesktopWhetherShownWaitingOrUnderWay) {
    RecordingDelegate delegate;
    center->setDelegate(&delegate);
    const auto closedOnServer = [&] {
        QList<uint> closed;
        serverEmits([&] { closed = server.closedByClient; });
        return closed;
    };
    ASSERT_TRUE(center->add(badgeFailure(QStringLiteral("shown"))).has_value());
    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0; }));
    center->remove(QStringLiteral("shown"));
    EXPECT_EQ(center->pendingCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return closedOnServer() == QList<uint>{101}; }));
    center->remove(QStringLiteral("shown"));
    center->remove(QStringLiteral("never-shown"));

    QSemaphore release;
    holdServerBusy(release);
    for (const QString identifier : {"under-way", "waiting", "kept"})
        ASSERT_TRUE(center->add(badgeFailure(identifier)).has_value());
    center->remove(QStringLiteral("waiting"));
    center->remove(QStringLiteral("under-way"));
    EXPECT_EQ(center->pendingCount(), 1);
    release.release();
    ASSERT_TRUE(waitUntil([&] { return sink->waitingCount() == 0 && closedOnServer().size() == 2; }));
    ASSERT_EQ(server.calls.size(), 3) << "the waiting one is never sent";
    EXPECT_EQ(closedOnServer(), (QList<uint>{101, 102}));
    EXPECT_EQ(center->pendingCount(), 1);

    for (const uint id : {101u, 102u, 103u})
        serverEmits([&] { emit server.ActionInvoked(id, QStringLiteral("default")); });
    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 1; }));
    EXPECT_EQ(delegate.responses[0].request.identifier, "kept");
    // Closed by the server first: nothing is left to close.
    serverEmits([&] { emit server.NotificationClosed(103, 2); });
    ASSERT_TRUE(waitUntil([&] { return center->pendingCount() == 0; }));
    center->remove(QStringLiteral("kept"));
    QCoreApplication::processEvents();
    EXPECT_EQ(closedOnServer().size(), 2);
}

TEST(DBusNotificationSink, WithoutNotificationServerAddFailsWithNoService) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("lonely"));
    // The bus starts no service of the desktop's (a notification daemon's activation file): only the bus itself.
    QDBusReply<QStringList> activatable = connection.interface()->call(QStringLiteral("ListActivatableNames"));
    ASSERT_TRUE(activatable.isValid()) << activatable.error().message().toStdString();
    EXPECT_EQ(activatable.value(), QStringList{QStringLiteral("org.freedesktop.DBus")});
    UserNotificationCenter center(std::make_unique<DBusNotificationSink>(connection));
    // The bus may still start a server: the first request is taken, and forgotten once the bus says there is none.
    ASSERT_TRUE(center.add(badgeFailure()).has_value());
    ASSERT_TRUE(waitUntil([&] { return center.pendingCount() == 0; }));
    auto added = center.add(badgeFailure());
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), NotifyError::noService);
    EXPECT_EQ(center.pendingCount(), 0);

    UserNotificationCenter unconnected(std::make_unique<DBusNotificationSink>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"))));
    EXPECT_EQ(unconnected.add(badgeFailure()).error(), NotifyError::noService);
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
}

TEST(UserNotificationCenter, CategoriesAreAnsweredLaterAndSinkErrorsKeepNothing) {
    auto sink = std::make_unique<RecordingNotificationSink>();
    RecordingNotificationSink* recording = sink.get();
    UserNotificationCenter center(std::move(sink));
    center.setNotificationCategories({badgeCategory});
    QList<Category> answered;
    bool called = false;
    center.getNotificationCategories([&](QList<Category> categories) {
        answered = categories;
        called = true;
    });
    EXPECT_FALSE(called);
    ASSERT_TRUE(waitUntil([&] { return called; }));
    EXPECT_EQ(answered, QList<Category>{badgeCategory});

    recording->available = false;
    EXPECT_EQ(center.add(badgeFailure()).error(), NotifyError::noService);
    EXPECT_EQ(center.pendingCount(), 0);
}

#include "NotificationCenterTest.moc"
