#pragma once
// The throwaway accounts of root-only tests, all named with one prefix: "plxt", the process id of the test that
// made the account, then a tag. A test killed before its clean-up leaves its account in /etc/passwd; the next one
// that makes an account removes every account of the prefix whose process is gone.
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plix::testing {

inline const QString throwawayAccountPrefix = QStringLiteral("plxt");

// The prefix, this process's id and the tag, within the 32 characters an account name may have.
inline QString throwawayAccountName(const QString& tag) {
    return (throwawayAccountPrefix + QString::number(::getpid()) + tag).left(32);
}

// userdel, again while another test holds the user database's lock; true once the account is gone.
inline bool removeAccount(const QString& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess remove;
        remove.start(QStringLiteral("userdel"), {name});
        if (!remove.waitForFinished(30000)) return false;
        if (remove.exitCode() == 0 || remove.exitCode() == 6) return true;  // 6: no such account
        ::usleep(100000);
    }
    return false;
}

// Ends every process the account runs.
inline void killProcessesOf(uid_t uid) {
    for (const QString& process : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        struct stat info {};
        bool number = false;
        const int pid = process.toInt(&number);
        if (number && ::stat(("/proc/" + process.toStdString()).c_str(), &info) == 0 && info.st_uid == uid)
            ::kill(pid, SIGKILL);
    }
}

// The accounts of the prefix whose test process has ended, with whatever they still run.
inline void removeLeftoverAccounts() {
    struct Leftover {
        QString name;
        uid_t uid;
    };
    std::vector<Leftover> leftovers;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        const QString name = QString::fromLocal8Bit(entry->pw_name);
        if (!name.startsWith(throwawayAccountPrefix)) continue;
        qsizetype end = throwawayAccountPrefix.size();
        while (end < name.size() && name[end].isDigit()) ++end;
        const pid_t owner = pid_t(name.mid(throwawayAccountPrefix.size(), end - throwawayAccountPrefix.size()).toInt());
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        leftovers.push_back({name, entry->pw_uid});
    }
    ::endpwent();
    for (const Leftover& leftover : leftovers) {
        killProcessesOf(leftover.uid);
        removeAccount(leftover.name);
    }
}

// Makes a system account of the name without a home (useradd, again while another test holds the user database's
// lock): its passwd entry's uid and gid, none when it could not be made.
struct AddedAccount {
    uid_t uid;
    gid_t gid;
};
inline std::optional<AddedAccount> addThrowawayAccount(const QString& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QProcess add;
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--user-group"),
                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name});
        if (!add.waitForFinished(30000)) return std::nullopt;
        if (add.exitCode() == 0) break;
        if (add.exitCode() != 10 && add.exitCode() != 1) return std::nullopt;  // 1 and 10: the database was locked
        ::usleep(100000);
    }
    const passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
    if (!entry) return std::nullopt;
    return AddedAccount{entry->pw_uid, entry->pw_gid};
}

// A throwaway system account without a home, made for one test (root only) and removed, with what it still runs,
// when it goes. uid 0 when it could not be made.
class ThrowawayAccount {
public:
    explicit ThrowawayAccount(const QString& tag) {
        removeLeftoverAccounts();
        const QString candidate = throwawayAccountName(tag);
        const std::optional<AddedAccount> added = addThrowawayAccount(candidate);
        if (!added) return;
        name_ = candidate;
        uid_ = added->uid;
    }
    ~ThrowawayAccount() {
        if (uid_ == 0) return;
        killProcessesOf(uid_);
        removeAccount(name_);
    }
    ThrowawayAccount(const ThrowawayAccount&) = delete;
    ThrowawayAccount& operator=(const ThrowawayAccount&) = delete;

    uid_t uid() const { return uid_; }
    const QString& name() const { return name_; }

private:
    QString name_;
    uid_t uid_ = 0;
};

}  // namespace plix::testing
