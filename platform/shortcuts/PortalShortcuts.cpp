/*
 * Talks to the desktop portal over D-Bus so that named shortcuts report their release in a Wayland
 * session. Construction subscribes to the portal's signals and asks for a session; the session's
 * path arrives later in a Response signal, and only then is the wanted map sent. A later bind
 * sends the whole new map to that same session. Deactivated signals of the session come back as
 * calls of the released callback. A refused session or a failed call sets a flag that turns the
 * facility to none.
 */
#include "platform/shortcuts/PortalShortcuts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QRandomGenerator>

#include <cstdio>

#include "platform/shortcuts/GlobalShortcuts.h"

namespace platform::shortcuts {

// Writes the pair as one D-Bus structure, (sa{sv}). The reader below takes the fields in the same
// order, and the two must stay matched.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalTypes() {
    // QtDBus can marshal only custom types it has been told of, so this has to run before the
    // first call that carries the list.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

namespace {

QString token() { return QStringLiteral("plix%1").arg(QRandomGenerator::global()->generate()); }

class PortalBackend : public QObject, public ShortcutBackend {
    Q_OBJECT
public:
    PortalBackend() : bus_(QDBusConnection::sessionBus()) {
        registerPortalTypes();
        // Subscribed before the session is asked for, so the answer cannot come before anyone
        // listens. The path is left open; onResponse picks out its own request by the token.
        bus_.connect(QString(), QString(), requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
        bus_.connect(QString(), portalPath, portalInterface, QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        createSession();
    }

    Facility facility() const override { return failed_ || !bus_.isConnected() ? Facility::none : Facility::portal; }

    void bind(const QHash<QString, QKeySequence>& shortcuts) override {
        wanted_ = shortcuts;
        // Before the session exists the map is only kept; onResponse sends it once the path is
        // known.
        if (!session_.isEmpty()) sendBinding();
    }

private slots:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
        // A request's path ends in the handle token of its call, so answers to BindShortcuts,
        // which carry other tokens, stop here. Once the token is cleared the test asks for a path
        // ending in a slash, which no request path has, so the session is taken once.
        if (!message.path().endsWith(QLatin1Char('/') + sessionToken_)) return;
        sessionToken_.clear();
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle may come as an object path or as plain text; both are read.
        session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (response != 0 || session_.isEmpty()) {
            std::printf("The desktop refused a global-shortcuts session\n");
            std::fflush(stdout);
            failed_ = true;
            session_.clear();
            return;
        }
        sendBinding();
    }

    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&) {
        if (session.path() == session_ && wanted_.contains(id) && released) released(id);
    }

private:
    void createSession() {
        sessionToken_ = token();
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("CreateSession"));
        call << QVariantMap{{QStringLiteral("handle_token"), sessionToken_},
                            {QStringLiteral("session_handle_token"), token()}};
        watch(call);
    }

    void sendBinding() {
        PortalShortcuts list;
        for (auto it = wanted_.begin(); it != wanted_.end(); ++it)
            list.append({it.key(),
                         {{QStringLiteral("description"), it.key()},
                          {QStringLiteral("preferred_trigger"), portalTrigger(it.value())}}});
        QDBusMessage call =
            QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("BindShortcuts"));
        call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(list) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token()}};
        watch(call);
    }

    // Every call is asynchronous: a blocking one would stall the windows while the desktop asks the user.
    void watch(const QDBusMessage& call) {
        // Parented to this backend, so destroying the backend while a call is pending takes the
        // watcher along and the lambda does not run.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (!finished->isError()) return;
            std::printf("The desktop portal has no global shortcuts: %s\n", qPrintable(finished->error().message()));
            std::fflush(stdout);
            failed_ = true;
        });
    }

    QDBusConnection bus_;
    QString sessionToken_, session_;
    QHash<QString, QKeySequence> wanted_;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<ShortcutBackend> makePortalBackend() { return std::make_unique<PortalBackend>(); }

}  // namespace platform::shortcuts

#include "PortalShortcuts.moc"
