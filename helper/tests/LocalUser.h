#pragma once
// A throwaway local user for tests that need a second person on the machine: created with useradd, removed
// (with whatever it still runs) when the test ends. Needs root.
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ThrowawayAccount.h"

namespace plix::helper::testing {

struct ProgramOutput {
    int exitCode = -1;
    QString output;
};

class LocalUser {
public:
    // Nothing when useradd is missing or keeps failing (another test may hold the user database's lock).
    // The name is the throwaway accounts' prefix, the test's process id, the given prefix and the tag; the
    // accounts an earlier, killed run left behind go first.
    static std::unique_ptr<LocalUser> create(const QString& tag, const QString& prefix = QStringLiteral("plx")) {
        plix::testing::removeLeftoverAccounts();
        const QString name = plix::testing::throwawayAccountName(prefix + tag);
        const auto added = plix::testing::addThrowawayAccount(name);
        if (!added) return nullptr;
        return std::unique_ptr<LocalUser>(new LocalUser(name, added->uid, added->gid));
    }
    ~LocalUser() {
        for (pid_t pid : started) ::kill(-pid, SIGKILL);
        plix::testing::removeAccount(name);
        for (const QString& folder : folders) QDir(folder).removeRecursively();
    }

    // Starts the program in `process` as this user, with its own groups only.
    void start(QProcess& process, const QString& program, const QStringList& arguments) const {
        process.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=" + QString::number(uid), "--regid=" + QString::number(gid),
                                  "--clear-groups", "--", program} +
                          arguments);
    }

    // Runs the program as this user, with its own groups only.
    ProgramOutput run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        start(process, program, arguments);
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
    }

    // Starts in `process`, as this user, a listener on 127.0.0.1:port that prints "ready" once it listens, then
    // "connection N" as each connection ends, N the bytes it was sent (three quiet seconds end one).
    void startByteCountingListener(QProcess& process, int port) const {
        start(process, QStringLiteral("/usr/bin/python3"),
              {"-u", "-c", R"(import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
print("ready")
while True:
    c, _ = s.accept()
    c.settimeout(3)
    n = 0
    try:
        while True:
            d = c.recv(65536)
            if not d:
                break
            n += len(d)
    except OSError:
        pass
    print("connection", n)
    c.close()
)",
               QString::number(port)});
    }

    // A folder of this user's own, reachable by nobody else; in /tmp, which the user may enter wherever the
    // test's own temporary folders lie.
    QString makeFolder() {
        QByteArray pattern = "/tmp/plix-user-XXXXXX";
        if (!::mkdtemp(pattern.data())) return {};
        if (::chown(pattern.constData(), uid, gid) != 0) return {};
        folders.append(QString::fromLocal8Bit(pattern));
        return folders.last();
    }

    const QString name;
    const uid_t uid;
    const gid_t gid;
    // Process groups this user's test started, killed at the end.
    std::vector<pid_t> started;

private:
    LocalUser(QString n, uid_t u, gid_t g) : name(std::move(n)), uid(u), gid(g) {}
    QStringList folders;
};

}  // namespace plix::helper::testing
