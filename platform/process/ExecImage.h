#pragma once
// The program path, argument vector and environment of a child, prepared as the C arrays that posix_spawn and
// execve take. Built before a fork, so the child needs no allocation.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <optional>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform {

class ExecImage {
public:
    ExecImage(const QString& launchPath, const QStringList& arguments,
              const std::optional<QMap<QString, QString>>& environment)
        : ExecImage(launchPath, encoded(arguments), environment) {}
    // Arguments as exact bytes: a file's name need not be UTF-8.
    ExecImage(const QString& launchPath, const QList<QByteArray>& arguments,
              const std::optional<QMap<QString, QString>>& environment)
        : path(launchPath.toLocal8Bit()), hasEnvironment_(environment.has_value()) {
        argStore_.push_back(path);
        for (const QByteArray& argument : arguments) argStore_.push_back(argument);
        for (QByteArray& argument : argStore_) argv_.push_back(argument.data());
        argv_.push_back(nullptr);
        if (environment) {
            for (auto it = environment->cbegin(); it != environment->cend(); ++it)
                envStore_.push_back((it.key() + u'=' + it.value()).toLocal8Bit());
            for (QByteArray& entry : envStore_) envp_.push_back(entry.data());
            envp_.push_back(nullptr);
        }
    }
    ExecImage(const ExecImage&) = delete;
    ExecImage& operator=(const ExecImage&) = delete;

    char* const* argv() { return argv_.data(); }
    // The given environment, or the inherited one when none was given.
    char* const* envp(char** inherited) { return hasEnvironment_ ? envp_.data() : inherited; }

    const QByteArray path;

    static QList<QByteArray> encoded(const QStringList& arguments) {
        QList<QByteArray> bytes;
        for (const QString& argument : arguments) bytes.push_back(argument.toLocal8Bit());
        return bytes;
    }

private:
    bool hasEnvironment_;
    std::vector<QByteArray> argStore_;
    std::vector<QByteArray> envStore_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// After a start that held the parent until its child exec'd or ended, the child having written the errno of a failed
// step into a close-on-exec pipe: 0 when nothing is there (the exec succeeded), else that errno, with the failed
// child reaped. The read does not wait: the child is done with the pipe. Closes the read end.
inline int awaitExecReport(int reportFd, pid_t child) {
    int childError = 0;
    ssize_t got;
    ::fcntl(reportFd, F_SETFL, O_NONBLOCK);
    do {
        got = ::read(reportFd, &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(reportFd);
    if (got != sizeof childError) return 0;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    return childError;
}

}  // namespace platform
