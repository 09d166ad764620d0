// Global shortcuts for real: key grabs on a virtual X display with keys sent by xdotool, and the portal path
// against a portal of ours on a private session bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/GlobalShortcuts.h"
#include "platform/shortcuts/PortalShortcuts.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace platform::shortcuts {
namespace {

using plix::testing::endProcess;
using plix::testing::firstLineOf;
using plix::testing::spinEventsUntil;

// Gives a test its own virtual display and a defaults file in a temporary folder. Without the
// needed programs the test is skipped, not failed.
class ShortcutsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString missing = plix::testing::VirtualDisplay::missingProgram(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is needed (scripts/install-deps.sh)";
        display = screen.start();
        ASSERT_FALSE(display.isEmpty()) << screen.errors().toStdString();
    }

    void press(const QString& keys) { ASSERT_TRUE(screen.press(keys)) << keys.toStdString(); }

    plix::testing::VirtualDisplay screen;
    QString display;
    UserDefaults defaults{QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist"};
};

TEST_F(ShortcutsOnX11, ARecordedCombinationActsOnKeyUpAndNothingActsBeforeIt) {
    auto backend = makeX11Backend(display);
    ASSERT_TRUE(backend);
    GlobalShortcuts shortcuts(defaults, std::move(backend));
    EXPECT_EQ(shortcuts.facility(), Facility::x11);
    QStringList acted;
    shortcuts.onKeyUp("toggleDumps", [&] { acted << "toggleDumps"; });
    shortcuts.onKeyUp("openMails", [&] { acted << "openMails"; });
    // The rebind is queued, so the event loop must turn before the backend holds the new set. The
    // same step follows the later changes, before keys are pressed.
    QCoreApplication::processEvents();
    // Not recorded yet: the keys go by.
    press("ctrl+alt+d");

    ASSERT_TRUE(shortcuts.setShortcut("toggleDumps", QKeySequence("Ctrl+Alt+D")));
    ASSERT_TRUE(shortcuts.setShortcut("openMails", QKeySequence("Ctrl+Shift+F5")));
    EXPECT_EQ(defaults.string(GlobalShortcuts::defaultsKey("toggleDumps")), "Ctrl+Alt+D");
    QCoreApplication::processEvents();
    press("ctrl+alt+d");
    // The key-up reaches the backend through its socket notifier, so the test spins the loop until
    // the handler has run.
    ASSERT_TRUE(spinEventsUntil([&] { return acted.size() == 1; })) << acted.join(",").toStdString();
    // Another combination of the same key, then the recorded ones again; Caps Lock does not matter.
    press("ctrl+d");
    press("ctrl+alt+d");
    press("ctrl+shift+F5");
    press("Caps_Lock");
    press("ctrl+alt+d");
    // Ctrl+D adds nothing, so the three matching presses on top of the first make four.
    ASSERT_TRUE(spinEventsUntil([&] { return acted.size() == 4; })) << acted.join(",").toStdString();
    EXPECT_EQ(acted, (QStringList{"toggleDumps", "toggleDumps", "openMails", "toggleDumps"}));

    // Forgotten: the keys go by again, while the other still acts.
    shortcuts.setShortcut("toggleDumps", QKeySequence());
    QCoreApplication::processEvents();
    // A second press switches Caps Lock off again.
    press("Caps_Lock");
    press("ctrl+alt+d");
    // The forgotten combination is pressed first, so when the fifth action arrives and is
    // openMails, the press before it is known to have done nothing.
    press("ctrl+shift+F5");
    ASSERT_TRUE(spinEventsUntil([&] { return acted.size() == 5; }));
    EXPECT_EQ(acted.last(), "openMails");
    EXPECT_FALSE(shortcuts.shortcut("toggleDumps"));
}

// Checks the acceptance rule, the portal text and the recording together, without a display or a
// bus: the null backend becomes one that offers no facility.
TEST(GlobalShortcutCombinations, OnlyOneKeyWithAModifierOrAFunctionKeyIsRecorded) {
    UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    GlobalShortcuts shortcuts(defaults, nullptr);
    EXPECT_EQ(shortcuts.facility(), Facility::none);
    // The trigger text is checked for refused combinations too, since portalTrigger does not judge
    // them; for "Ctrl+A, Ctrl+B" it writes the first key only.
    struct Case {
        const char* sequence;
        bool accepted;
        const char* trigger;
    } cases[] = {{"Ctrl+Alt+D", true, "CTRL+ALT+d"},
                 {"Meta+Shift+1", true, "SHIFT+LOGO+1"},
                 {"F7", true, "F7"},
                 {"Shift+F12", true, "SHIFT+F12"},
                 {"D", false, "d"},
                 {"Shift+D", false, "SHIFT+d"},
                 {"Ctrl+A, Ctrl+B", false, "CTRL+a"},
                 {"", false, ""}};
    for (const Case& c : cases) {
        const QKeySequence sequence(QString::fromLatin1(c.sequence));
        EXPECT_EQ(GlobalShortcuts::isAcceptable(sequence), c.accepted) << c.sequence;
        EXPECT_EQ(portalTrigger(sequence), c.trigger) << c.sequence;
        // The empty sequence is left out because setShortcut takes it as a request to forget,
        // which would remove the combination checked after the loop.
        if (*c.sequence) {
            EXPECT_EQ(shortcuts.setShortcut("createSite", sequence), c.accepted) << c.sequence;
        }
    }
    // Shift+F12 is the last accepted entry; the refused ones after it must not have replaced it.
    EXPECT_EQ(shortcuts.shortcut("createSite"), QKeySequence("Shift+F12"));
    // A stored text that is no combination counts as none.
    defaults.set(GlobalShortcuts::defaultsKey("createSite"), QString("nonsense+"));
    EXPECT_FALSE(shortcuts.shortcut("createSite"));
}

// The portal's global shortcuts as the desktop offers them: sessions, bindings kept, and key-ups sent on request.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    QDBusConnection bus_;
    QString session;
    PortalShortcuts bound;
    int bindings = 0;

    // Sends Deactivated for whatever session path it is given, so a test can also play a signal
    // from a session that is not the backend's.
    void release(const QString& id, const QString& inSession) {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, portalInterface, "Deactivated");
        signal << QVariant::fromValue(QDBusObjectPath(inSession)) << id << qulonglong(1) << QVariantMap();
        bus_.send(signal);
    }

public slots:
    // Answers in two steps, as the backend expects: the reply carries only the request's path, and
    // the session's path follows in a Response signal. Both paths are built from the caller's bus
    // name and the tokens it sent.
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message) {
        const QString request = requestPath(message, options.value("handle_token").toString());
        session = "/org/freedesktop/portal/desktop/session/" + sender(message) + "/" +
                  options.value("session_handle_token").toString();
        respond(request, {{"session_handle", session}});
        return QDBusObjectPath(request);
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& handle,
                                  const QList<platform::shortcuts::PortalShortcut>& shortcuts, const QString&,
                                  const QVariantMap& options, const QDBusMessage& message) {
        // A binding for another session is not recorded, so the counter shows only those sent with
        // the path from the Response.
        if (handle.path() == session) {
            bound = shortcuts;
            ++bindings;
        }
        const QString request = requestPath(message, options.value("handle_token").toString());
        respond(request, {});
        return QDBusObjectPath(request);
    }

private:
    // The unique bus name :1.42 becomes 1_42, the form used in request paths.
    static QString sender(const QDBusMessage& message) { return message.service().mid(1).replace('.', '_'); }
    static QString requestPath(const QDBusMessage& message, const QString& token) {
        return "/org/freedesktop/portal/desktop/request/" + sender(message) + "/" + token;
    }
    void respond(const QString& request, const QVariantMap& results) {
        // Put off to a later turn of the loop, so that the method's reply leaves before the
        // signal.
        QTimer::singleShot(0, this, [this, request, results] {
            QDBusMessage signal = QDBusMessage::createSignal(request, requestInterface, "Response");
            // Response code 0 means success; onResponse takes any other as a refusal.
            signal << 0u << results;
            bus_.send(signal);
        });
    }
};

// Runs the real portal backend against FakePortal on a private bus: one binding after the
// registrations, releases filtered by session and by combination, and a second binding after a
// change.
TEST(ShortcutsThroughThePortal, BindsTheRecordedCombinationsAndActsOnTheirRelease) {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is needed";
    QProcess bus;
    // --print-address=1 writes the bus address to descriptor 1, standard output, where the test
    // picks it up.
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const QString address = firstLineOf(bus);
    ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();
    // The backend opens the session bus by itself, so the private address has to be in the
    // environment before makePortalBackend runs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    registerPortalTypes();
    // A named connection puts the fake on the bus as a client of its own, apart from the backend's
    // connection.
    QDBusConnection portalBus = QDBusConnection::connectToBus(address, "fake-portal");
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal(portalBus);
    ASSERT_TRUE(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(portalService));

    UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    // Recorded before the GlobalShortcuts object exists: the combination has to be picked up from
    // the defaults alone.
    defaults.set(GlobalShortcuts::defaultsKey("openMails"), QString("Ctrl+Alt+M"));
    {
        // The inner scope destroys the backend before the bus it talks to is taken down.
        GlobalShortcuts shortcuts(defaults, makePortalBackend());
        EXPECT_EQ(shortcuts.facility(), Facility::portal);
        QStringList acted;
        for (const QString name : {"toggleDumps", "openMails"})
            shortcuts.onKeyUp(name, [&acted, name] { acted << name; });
        // One binding for the registrations of the launch, with only the recorded combination.
        ASSERT_TRUE(spinEventsUntil([&] { return portal.bindings == 1; }));
        ASSERT_EQ(portal.bound.size(), 1);
        EXPECT_EQ(portal.bound[0].id, "openMails");
        EXPECT_EQ(portal.bound[0].properties.value("preferred_trigger"), "CTRL+ALT+m");

        // A release in another session, or of a name without a combination, does nothing.
        portal.release("openMails", "/org/freedesktop/portal/desktop/session/other/x");
        portal.release("toggleDumps", portal.session);
        // The valid release goes last. Signals of one sender keep their order, so once it has
        // acted the two before it have been handled too, and a single entry shows they were
        // ignored.
        portal.release("openMails", portal.session);
        ASSERT_TRUE(spinEventsUntil([&] { return !acted.isEmpty(); }));
        EXPECT_EQ(acted, QStringList{"openMails"});

        ASSERT_TRUE(shortcuts.setShortcut("toggleDumps", QKeySequence("Ctrl+Alt+D")));
        ASSERT_TRUE(spinEventsUntil([&] { return portal.bindings == 2; }));
        EXPECT_EQ(portal.bound.size(), 2);
        portal.release("toggleDumps", portal.session);
        ASSERT_TRUE(spinEventsUntil([&] { return acted.size() == 2; }));
        EXPECT_EQ(acted.last(), "toggleDumps");
    }
    portalBus.unregisterService(portalService);
    QDBusConnection::disconnectFromBus("fake-portal");
    endProcess(bus);
}

// With no portal service on the bus the CreateSession call fails, the watcher sets the flag, and
// the facility turns from portal to none.
TEST(ShortcutsThroughThePortal, ADesktopWithoutThePortalOffersNone) {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "dbus-daemon is needed";
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const QString address = firstLineOf(bus);
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    {
        GlobalShortcuts shortcuts(defaults, makePortalBackend());
        // The failure arrives asynchronously, and right after construction the facility may still
        // say portal, so it is polled.
        EXPECT_TRUE(spinEventsUntil([&] { return shortcuts.facility() == Facility::none; }));
    }
    endProcess(bus);
}

}  // namespace
}  // namespace platform::shortcuts

#include "GlobalShortcutsTest.moc"
