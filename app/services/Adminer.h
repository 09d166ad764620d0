#pragma once
// The launcher of the web database manager, served as the local site "database.plix.<tld>". Opening signs in
// through a local page that posts the login form, so no password ever stands in an address (browser history,
// logs, referrers).
#include <QList>
#include <QPair>

#include "app/services/ExternalApp.h"

namespace plix {

class Adminer : public ExternalApp {
public:
    // name "Adminer", action "Open", url "http://database.plix.<tld of the site tool's configuration>/".
    Adminer();

    bool isInstalled() const override { return true; }
    // Opens the stored service's server (127.0.0.1 at its port, user "root" with an empty password).
    void open(const StoredService& service) override;
    // Opens a site's database from its connection details.
    void open(const DatabaseCredentials& credentials) override;

    using Fields = QList<QPair<QString, QString>>;
    // The manager's login fields (auth[driver], auth[server], auth[username], auth[password], auth[db]) and the
    // address the form posts to: url with the driver and server in its query, never the password.
    struct Login {
        QString action;
        Fields fields;
    };
    Login login(const StoredService& service) const;
    Login login(const DatabaseCredentials& credentials) const;
    // A page that posts the form at once (a button for a browser without scripts); values HTML-escaped.
    static QString loginPage(const Login& login);
    // Writes the page into a private folder (0700, the file 0600) and opens it; the page is removed a minute
    // later. Gives the page's path, empty when it could not be written (printed).
    QString openLogin(const Login& login) const;
};

}  // namespace plix
