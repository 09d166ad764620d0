/*
 * Opens services and databases in outside programs, and keeps passwords out of the arguments those
 * programs are started with. Both TablePlus::open overloads work out an address, ask
 * handOverRefusal whether the port may be used where a server is involved, and pass the result to
 * openWithoutPassword. That function queues the clipboard copy and its notice on the main thread,
 * then tries the ways of opening the address in turn. The free functions below it find desktop
 * handlers through gio and xdg-mime, and start programs detached so that they survive this one.
 * Failures end in the log, and those of the database client in a desktop notification as well.
 */
#include "app/services/ExternalApp.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "app/process/DetachedLaunch.h"
#include "app/process/Shell.h"
#include "app/services/StoredService.h"
#include "app/services/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "platform/notify/UserNotificationCenter.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

ExternalApp::ExternalApp(QString name, QString action, QString url)
    : name(std::move(name)), action(std::move(action)), url(std::move(url)) {}

bool ExternalApp::isInstalled() const {
    const QString scheme = QUrl(url).scheme();
    return !scheme.isEmpty() && !defaultSchemeHandler(scheme).isEmpty();
}

void ExternalApp::open(const StoredService&) {}

void ExternalApp::open(const DatabaseCredentials&) {}

void openWithDesktop(const QString& address) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Could not open %1: xdg-open is not installed").arg(address);
        return;
    }
    // The browser or file manager that xdg-open starts is the user's: it must outlive Plix's quit.
    if (!launchDetached(opener, {address}))
        qCInfo(lcServices).noquote() << QStringLiteral("Could not open %1: xdg-open did not start").arg(address);
}

void openURLScheme(const QString& program, const QString& address) {
    const QString found = QStandardPaths::findExecutable(program);
    // A program that is found but does not start is only logged; the address is not handed to the
    // desktop as a second try.
    if (!found.isEmpty()) {
        const QStringList arguments = address.isEmpty() ? QStringList{} : QStringList{address};
        if (!launchDetached(found, arguments))
            qCInfo(lcServices).noquote() << QStringLiteral("Could not start ") + found;
    } else if (!address.isEmpty()) {
        openWithDesktop(address);
    }
}

QString defaultSchemeHandler(const QString& scheme) {
    return defaultMimeHandler(QStringLiteral("x-scheme-handler/") + scheme);
}

QString defaultMimeHandler(const QString& mimeType) {
    QProcess query;
    platform::process::passOnlyStandardStreams(query);
    query.start(QStringLiteral("gio"), {QStringLiteral("mime"), mimeType});
    // This blocks the calling thread for up to five seconds. A missing gio makes waitForFinished
    // fail too, so the answer is the same empty string as for a type without a handler.
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    // "Default application for “text/plain”: name.desktop"; without one gio names none.
    static const QRegularExpression entry(QStringLiteral("Default application[^:]*:\\s*([\\w.-]+\\.desktop)"));
    return entry.match(QString::fromUtf8(query.readAllStandardOutput())).captured(1);
}

QString xdgMimeDefault(const QString& mimeType) {
    QProcess query;
    platform::process::passOnlyStandardStreams(query);
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    // The whole output has to be one entry name: "org.gnome.TextEditor.desktop" and a line break
    // match, while two names or any other text give an empty string.
    static const QRegularExpression entry(QStringLiteral("^\\s*([\\w.-]+\\.desktop)\\s*$"));
    return entry.match(QString::fromUtf8(query.readAllStandardOutput())).captured(1);
}

bool launchDesktopEntry(const QString& entry, const QStringList& arguments) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entry);
    if (gio.isEmpty() || file.isEmpty()) return false;
    // The application is the user's: it outlives Plix's quit.
    return launchDetached(gio, QStringList{QStringLiteral("launch"), file} + arguments);
}

}  // namespace plix

namespace plix {

namespace {

void notify(const QString& title, const QString& body) {
    platform::notify::Request request;
    // A fresh identifier each time, so that no two notices share one.
    request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.content.title = title;
    request.content.body = body;
    if (auto added = platform::notify::UserNotificationCenter::current().add(request); !added)
        qCInfo(lcServices).noquote() << QStringLiteral("Could not notify: ") + title;
}

// Tells the user why the client was not opened: the log and a desktop notification.
void tellNotOpened(const QString& app, const QString& reason) {
    qCInfo(lcServices).noquote() << app + QStringLiteral(" was not opened: ") + reason;
    // The texts are captured by value because the notice may be shown after this function has
    // returned.
    platform::dispatch::mainAsync([app, reason] { notify(app + QStringLiteral(" was not opened"), reason); });
}

// The client is opened without the password; the user gets it on the clipboard, and is told so.
void openWithoutPassword(const QString& app, const QString& address, const QString& user, const QString& port,
                         const QString& password) {
    // The clipboard and the notice belong on the main thread, while the launch below goes on
    // without waiting for them. The lambda therefore carries its own copy of the password. An
    // empty password leaves the clipboard as it is and shows no notice.
    if (!password.isEmpty()) {
        platform::dispatch::mainAsync([app, user, port, password] {
            const bool copied = copyPasswordToClipboard(password);
            const QString notice = TablePlus::passwordNotice(user, port, copied);
            qCInfo(lcServices).noquote() << app + QStringLiteral(" opened: ") + notice;
            notify(app + QStringLiteral(" opens without the password"), notice);
        });
    }
    // An empty address also goes this way: openURLScheme then starts the program alone, or does
    // nothing when there is none.
    if (!QStandardPaths::findExecutable(QStringLiteral("tableplus")).isEmpty() || address.isEmpty())
        return openURLScheme(QStringLiteral("tableplus"), address);
    // A file path (SQLite) or an address whose own scheme the desktop hands to a client goes to the desktop.
    const QString scheme = QUrl(address).scheme();
    if (scheme.isEmpty() || !defaultSchemeHandler(scheme).isEmpty()) return openWithDesktop(address);
    if (const QString client = defaultSchemeHandler(QStringLiteral("tableplus")); !client.isEmpty()) {
        if (launchDesktopEntry(client, {address})) return;
        return tellNotOpened(app, client + QStringLiteral(" did not start."));
    }
    tellNotOpened(app, QStringLiteral("No program on this desktop opens %1:// addresses.").arg(scheme));
}

}  // namespace

bool copyPasswordToClipboard(const QString& password) {
    // In a process with only a QCoreApplication there is no clipboard to ask for, so this test has
    // to come before QGuiApplication::clipboard.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    auto* data = new QMimeData;
    data->setText(password);
    // The desktop's clipboard histories keep no entry marked so.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of data here, so it must not be deleted in this function.
    clipboard->setMimeData(data);
    // Qt deletes the data once anything else takes the clipboard: then it is no longer ours to clear.
    QTimer::singleShot(passwordClipboardLifetime, clipboard, [clipboard, ours = QPointer<QMimeData>(data)] {
        // Copying a second password after 20 seconds deletes the first data, which nulls the first
        // timer's pointer. That timer then does nothing, and the second password keeps its full 45
        // seconds.
        if (ours && clipboard->mimeData() == ours) clipboard->clear();
    });
    return true;
}

QString TablePlus::passwordNotice(const QString& user, const QString& port, bool copied) {
    const QString login = (user.isEmpty() ? QString() : user + QLatin1Char('@')) + QStringLiteral("127.0.0.1:") + port;
    if (!copied)
        return QStringLiteral("The password of %1 is not in its address, and it could not be put on the clipboard.")
            .arg(login);
    // The seconds come from the same value as the timer, 45000 ms giving 45, so the notice stays
    // true when the lifetime is changed.
    return QStringLiteral("The password of %1 is on the clipboard for %2 seconds: paste it when TablePlus asks for it.")
        .arg(login)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(passwordClipboardLifetime).count());
}

std::optional<QString> TablePlus::handOverRefusal(const QString& port, bool withPassword) {
    bool valid = false;
    const uint number = port.toUInt(&valid);
    // The port's place is still open in this text; each return below fills it in.
    const QString what = withPassword ? QStringLiteral("Not sending the password to 127.0.0.1:%1")
                                      : QStringLiteral("Not opening 127.0.0.1:%1");
    // This has to come before the casts to quint16: 68842 would wrap around to 3306 and the wrong
    // port would be checked. "abc", "0" and an empty port are refused here too.
    if (!valid || number == 0 || number > 65535) return QStringLiteral("\"%1\" is not a port.").arg(port);
    // Asked before the test for any listener, so that a port held by another account gets that
    // reason and not advice to start a server.
    if (platform::net::LoopbackListen::forBind().heldByAnotherAccount(quint16(number)))
        return what.arg(port) + QStringLiteral(": the server listening there belongs to another account.");
    if (!platform::net::loopbackListenerOwner(quint16(number)))
        return what.arg(port) + QStringLiteral(": no server is listening there. Start it, then open it again.");
    return std::nullopt;
}

TablePlus::TablePlus()
    : ExternalApp(QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")) {}

bool TablePlus::isInstalled() const {
    // The handler query, which runs gio, is made only when the program is not on the PATH.
    return !QStandardPaths::findExecutable(QStringLiteral("tableplus")).isEmpty() || ExternalApp::isInstalled();
}

QString TablePlus::connectionAddress(const DatabaseCredentials& credentials) {
    // The path is returned unencoded and without a scheme.
    if (credentials.driver == u"sqlite") return credentials.database;
    auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    QString name = encoded(credentials.database);
    if (name.isEmpty()) name = QStringLiteral("Quandor%20Plix");
    const QString rest = credentials.port + QLatin1Char('/') + name + QStringLiteral("?name=") + name;
    // The user goes in encoded: a ":" or "@" of its own would change the address otherwise. The password never
    // does: the address is a launched program's argument.
    const QString login = encoded(credentials.username) + QStringLiteral("@127.0.0.1:");
    if (credentials.driver == u"mysql") return QStringLiteral("mysql://") + login + rest;
    if (credentials.driver == u"pgsql") return QStringLiteral("postgresql://") + login + rest;
    if (credentials.driver == u"mongodb") return QStringLiteral("mongodb://127.0.0.1:") + rest;
    // The empty address tells open that there is no connection to hand over: it then skips the
    // port check and passes no password.
    return {};
}

void TablePlus::open(const StoredService& service) {
    // The address with the password is only taken apart here; the one handed to the client is
    // built without it. The parts are fully decoded because the user pastes the password as it is,
    // not percent-encoded.
    const QUrl signedIn(service.connectionURL());
    const QString password = signedIn.password(QUrl::FullyDecoded);
    // The client signs in with the service's password (none for MongoDB's) to whatever listens at the port.
    if (auto refused = handOverRefusal(service.port, !password.isEmpty())) return tellNotOpened(name, *refused);
    openWithoutPassword(name, service.connectionURL(false), signedIn.userName(QUrl::FullyDecoded), service.port,
                        password);
}

void TablePlus::open(const DatabaseCredentials& credentials) {
    const QString address = connectionAddress(credentials);
    const bool signsIn = credentials.driver == u"mysql" || credentials.driver == u"pgsql";
    // A file has no port to check, and an unknown driver has no address.
    if (credentials.driver != u"sqlite" && !address.isEmpty()) {
        if (auto refused = handOverRefusal(credentials.port, credentials.driver != u"mongodb"))
            return tellNotOpened(name, *refused);
    }
    // Only the two drivers that sign in pass their password on. For the others it is empty, so
    // nothing is copied, even if the credentials hold one.
    openWithoutPassword(name, address, credentials.username, credentials.port,
                        signsIn && !address.isEmpty() ? credentials.password : QString());
}

}  // namespace plix
