#pragma once
// The launcher of the web database manager, served as "database.plix.localhost" (and database.plix.<tld>). Opening
// signs in through a local page that posts a one-time token: the connection with its password stays in a file of
// the user's own that the manager's front removes as it signs in, so no password stands in an address (browser
// history, logs, referrers) or a page, and a token works once.
#include <QList>
#include <QPair>

#include "app/services/ExternalApp.h"

namespace plix {

class Adminer : public ExternalApp {
public:
    // name "Adminer", action "Open", url ServerConfiguration::databaseManagerAddress().
    Adminer();

    bool isInstalled() const override { return true; }
    // Opens the stored service's server (a database server over its socket, any other at 127.0.0.1 at its port;
    // user "root" with the service's password).
    void open(const StoredService& service) override;
    // Opens a site's database from its connection details; one of a stored database service's over its socket.
    void open(const DatabaseCredentials& credentials) override;

    using Fields = QList<QPair<QString, QString>>;
    // The manager's login fields (auth[driver], auth[server], auth[username], auth[password], auth[db]) and the
    // address the form posts to: url with the driver and server in its query, never the password. The server of a
    // database service is its socket: "localhost:<socket>" (MySQL family), "<folder>:<port>" (PostgreSQL).
    struct Login {
        QString action;
        Fields fields;
    };
    Login login(const StoredService& service) const;
    Login login(const DatabaseCredentials& credentials) const;

    // <base>/adminer/tokens: one file per token not yet used, named by the SHA-256 of the token, which the
    // manager's front (resources/adminer/index.php) claims and removes.
    static QString tokenFolder();
    // Keeps the login's fields under a new random token (43 URL-safe characters) in a file of tokenFolder()
    // (the folders 0700, the file 0600); tokens older than the front accepts are removed on the way. Gives the
    // token, empty when the file could not be written (printed).
    static QString issueToken(const Login& login);
    // A page that posts the token to the action at once (a button for a browser without scripts); HTML-escaped.
    static QString loginPage(const QString& action, const QString& token);
    // Issues a token, writes its page into a private folder (0700, the file 0600) and opens it; the page and an
    // unused token are removed a minute later. Gives the page's path, empty when it could not be made (printed).
    QString openLogin(const Login& login) const;
};

}  // namespace plix
