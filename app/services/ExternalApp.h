#pragma once
// The base of the launchers of outside applications that can open a service (a database client, a web
// database manager). The kinds replace what they can do; the base knows only whether the desktop has an
// application for its address.
#include <QString>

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
};

// The desktop entry that handles the scheme by default ("gio mime x-scheme-handler/<scheme>"); empty for none.
QString defaultSchemeHandler(const QString& scheme);

}  // namespace plix
