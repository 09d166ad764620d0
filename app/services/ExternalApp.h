#pragma once
// The base of the launchers of outside applications that can open a service (a database client, a web
// database manager). The kinds replace what they can do; the base knows only whether the desktop has an
// application for its address.
#include <QString>

#include <chrono>
#include <optional>

#include "app/services/DatabaseCredentials.h"

namespace plix {

struct StoredService;

class ExternalApp {
public:
    ExternalApp(QString name, QString action, QString url);
    virtual ~ExternalApp() = default;

    const QString name;
    // The verb on the button, e.g. "Open".
    const QString action;
    const QString url;

    // Whether the desktop names a default application for the scheme of url.
    virtual bool isInstalled() const;
    // Opens the service in the application; the base does nothing.
    virtual void open(const StoredService& service);
    // Opens a site's database in the application; the base does nothing.
    virtual void open(const DatabaseCredentials& credentials);
};

// The desktop entry that handles the scheme by default ("gio mime x-scheme-handler/<scheme>"); empty for none.
QString defaultSchemeHandler(const QString& scheme);
// The same for a type of files ("text/plain").
QString defaultMimeHandler(const QString& mimeType);
// The desktop entry "xdg-mime query default <type>" names; empty for none, or when xdg-mime is not there.
QString xdgMimeDefault(const QString& mimeType);
// Starts the application of the desktop entry ("org.gnome.TextEditor.desktop", looked up in the applications
// folders) on the arguments, in the background (gio launch), each one word; false when the entry or gio is not
// found or did not start.
bool launchDesktopEntry(const QString& entry, const QStringList& arguments);

// Hands the address (a web address or a local file) to the desktop's default application (xdg-open), in the
// background; the argument is passed as one word.
void openWithDesktop(const QString& address);
// Hands the address to the program of that name when it is on the PATH, else to the desktop (xdg-open); an empty
// address starts the program alone, and without it nothing opens.
void openURLScheme(const QString& program, const QString& address);

// Puts a password on the desktop session's clipboard, marked as a secret so that clipboard histories skip it (main
// thread), and clears it after passwordClipboardLifetime unless something else was put there meanwhile. False
// without a desktop session: the clipboard is the user's display's, which no other account reaches.
bool copyPasswordToClipboard(const QString& password);
inline std::chrono::milliseconds passwordClipboardLifetime{45000};

// The desktop database client: name "TablePlus", action "Open", url "tableplus://". Installed when the desktop
// has a handler of its scheme or a "tableplus" program is on the PATH; opens the connection URL of a service or a
// site's database, in the background, without its password: every account reads a program's arguments. The
// password goes on the clipboard instead, and a desktop notification says so. What was found is what opens the
// address: the program, else the desktop's handler of the address's own scheme, else the handler of
// "tableplus://"; with none of them the user is told.
class TablePlus : public ExternalApp {
public:
    TablePlus();
    bool isInstalled() const override;
    void open(const StoredService& service) override;
    void open(const DatabaseCredentials& credentials) override;
    // The location for a site's database, always on 127.0.0.1: "mysql://" and "postgresql://" (for "pgsql") with the
    // percent-encoded user and never the password, "mongodb://" without a user, each with the database as path and
    // "name"; the file path for "sqlite"; empty for any other driver.
    static QString connectionAddress(const DatabaseCredentials& credentials);
    // The client connects to 127.0.0.1 at the port: it is handed the address (and the password in it) only when a
    // server of the user's listens there and none of another account's does on either loopback address. Else the
    // reason ("Not sending the password to 127.0.0.1:5432: the server listening there belongs to another
    // account."), which opening logs and shows in a desktop notification instead.
    static std::optional<QString> handOverRefusal(const QString& port, bool withPassword);
    // The notice of a password put on the clipboard for a client opened without it ("user" may be empty).
    static QString passwordNotice(const QString& user, const QString& port, bool copied);
};

}  // namespace plix
