#pragma once
// A real MariaDB or PostgreSQL server for tests: a fresh data folder in a private temporary folder, a free loopback
// port, run as an unprivileged user when the tests run as root (the servers refuse root); stopped and removed at
// the end.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <memory>

#include "companions/plix/SiteDatabases.h"

namespace plix::testing {

// The user the servers run as: ourselves, or "nobody" when the tests run as root.
struct ServerUser {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    ServerUser();
};

class LoopbackRelay;

class DatabaseTestServer {
public:
    // Initialises the data folder and starts the server; true once it answers.
    bool start(bool postgres);
    // Stops the server and waits for its end; the data folder stays until destruction.
    void stop();
    ~DatabaseTestServer();
    // Root (MariaDB) or "plix" (PostgreSQL), password "secret", on 127.0.0.1 and the port.
    tool::DatabaseServer server() const;
    // The same as "--env=" pairs of the product's tool.
    QStringList envPairs() const;
    // MariaDB: loads the privilege tables, which the server skipped so far, and adds a user with every privilege
    // that gets in with that password alone. From then on root no longer does.
    bool addPasswordUser(const QString& user, const QString& password);
    // MariaDB: loads the privilege tables and gives root that password, as Plix's own servers do: from then on
    // logins are checked and made as on those (the server() pairs then need that password).
    bool setRootPassword(const QString& password);
    // Where the tests connect. The tool sends a password only to a listener of its own user: when the server runs
    // as "nobody", a relay of this process's user on 127.0.0.1 forwards each connection to it.
    int port() const { return port_; }
    const QString& log() const { return log_; }

private:
    ServerUser user_;
    bool postgres_ = false;
    QString folder_;
    QString log_;
    int port_ = 0;
    int serverPort_ = 0;
    QProcess process_;
    std::shared_ptr<LoopbackRelay> relay_;
};

}  // namespace plix::testing
