#include "app/process/DetachedLaunch.h"
#include "platform/process/StandardStreamsOnly.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plix {

bool launchDetached(const QString& program, const QStringList& arguments, const QString& directory) {
    // Forked twice with a setsid in between, so the program is neither a child of this process nor in its session
    // or one of its groups. Qt's detached start does the same, but hands the program every descriptor this process
    // has without close-on-exec (listening sockets, store files, pipes), which would keep a port from being bound
    // again while an editor or a terminal runs; only the standard streams cross here.
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return false;
    // Everything the children need is made before the fork: between fork and exec only async-signal-safe calls.
    const QByteArray executable = QFile::encodeName(path);
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (QByteArray& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(directory);
    const bool changeFolder = !directory.isEmpty();
    char** const environment = environ;
    const int descriptorLimit = int(::sysconf(_SC_OPEN_MAX));

    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Above the standard streams (one of them may be closed), so that the dup2 onto them never meets itself.
    if (nullFd >= 0 && nullFd < 3) {
        const int above = ::fcntl(nullFd, F_DUPFD_CLOEXEC, 3);
        ::close(nullFd);
        nullFd = above;
    }
    if (nullFd < 0) return false;

    // The outcome travels in the middle child's exit status alone, never through a pipe: a pipe's end of file
    // waits for every copy of its write end, and a fork another thread makes meanwhile (one that runs on without
    // exec) would hold one for as long as it lives.
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::setsid() < 0) ::_exit(1);
        // The program starts with the signals as a new process has them, not as this one set them.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
        for (int stream = 0; stream < 3; ++stream)
            if (::dup2(nullFd, stream) < 0) ::_exit(1);
        if (changeFolder && ::chdir(folder.constData()) != 0) ::_exit(1);
        platform::process::closeAboveStandardStreamsOnExec(descriptorLimit);
        // vfork holds this single-threaded child until the program has exec'd or failed to, and the failure is
        // written straight into this child's memory, which the program's child shares until then.
        volatile int execError = 0;
        const pid_t launched = ::vfork();
        if (launched == 0) {
            ::execve(executable.constData(), argv.data(), environment);
            execError = errno == 0 ? ENOEXEC : errno;
            ::_exit(127);
        }
        ::_exit(launched < 0 || execError != 0 ? 1 : 0);
    }
    ::close(nullFd);
    if (middle < 0) return false;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace plix
