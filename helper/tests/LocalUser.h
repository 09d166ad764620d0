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

    // Runs the program as this user, with its own groups only.
    ProgramOutput run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        process.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=" + QString::number(uid), "--regid=" + QString::number(gid),
                                  "--clear-groups", "--", program} +
                          arguments);
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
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
