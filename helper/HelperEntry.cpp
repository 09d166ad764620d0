#include "helper/HelperEntry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/HelperServer.h"
#include "helper/ServiceHandover.h"
#include "helper/SystemSetup.h"
#include "helper/Uninstaller.h"
#include "helper/messages/HelperIdentity.h"

namespace plix::helper {

namespace {

// systemd passes sockets from this descriptor on.
constexpr int kFirstHandedOverSocket = 3;

int fail(const QString& description) {
    std::fprintf(stderr, "%s\n", description.toUtf8().constData());
    return EXIT_FAILURE;
}

QString quotedList(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// A TERM (the service manager's stop, an installer replacing the helper) is taken up on the main queue: the
// services' output goes to a holder for the next helper before the helper ends as the signal would have ended it.
int terminationPipe[2] = {-1, -1};

void noteTermination(int) {
    const char byte = 1;
    (void)!::write(terminationPipe[1], &byte, 1);
}

void handOverOnTermination() {
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        MonitoredProcessManager::shared().handOver();
        std::fflush(stdout);
        std::fflush(stderr);
        std::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);
    });
    struct sigaction action {};
    action.sa_handler = noteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

int runServer(const LaunchContext& launch) {
    // A hang-up never ends the helper: it has no terminal of its own, and one that a request named (a file path
    // to read) must not be able to take it down when it closes.
    std::signal(SIGHUP, SIG_IGN);
    const SystemRoot root = SystemRoot::fromEnvironment();
    SystemSetup(root, SystemSetup::systemctl(root)).run();
    auto constants = SharedConstants::fromEmbeddedPropertyLists(root);
    if (!constants) return fail(constants.error().description());
    auto info = HelperToolInfoPropertyList::fromOwnImage();
    if (!info) return fail(info.error().description());
    auto server = makeHelperServer(*constants, *info, launch.handedOverSocket);
    if (!server) return fail(server.error().detail);
    // The services a replaced helper left running stay under their users' control.
    const QString run = root.path(QStringLiteral("/run/") + constants->helperToolLabel);
    MonitoredProcessManager::shared().setRecordFile(run + QStringLiteral(".services.json"),
                                                    run + QStringLiteral(".handover.sock"));
    // Before the take-over: a TERM meanwhile waits for the main queue, and then hands on what was taken over too.
    handOverOnTermination();
    MonitoredProcessManager::shared().takeOverRecorded();
    registerHelperRoutes(**server, MonitoredProcessManager::shared());
    (*server)->start();
    // The main thread serves the main queue for the rest of the process's life.
    return QCoreApplication::exec();
}

}  // namespace

QHash<QString, CommandLineCommand>& commandLineCommands() {
    static QHash<QString, CommandLineCommand> commands{
        {QStringLiteral("uninstall"),
         [](const QStringList& arguments) {
             return fail(Uninstaller::uninstallFromCommandLine(arguments, SystemRoot::fromEnvironment()).description());
         }},
        {kHoldOutputCommand, [](const QStringList& arguments) { return runOutputHolder(arguments.mid(1)); }},
    };
    return commands;
}

LaunchContext launchContext() {
    LaunchContext context;
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid && fds && QByteArray(pid).toLong() == ::getpid() && QByteArray(fds).toInt() >= 1) {
        context.startedBySystem = true;
        context.handedOverSocket = kFirstHandedOverSocket;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (::getppid() == 1) context.startedBySystem = true;
    return context;
}

QString usageText(const QString& executableName) {
    return QStringLiteral("Usage: ") + executableName +
           QStringLiteral(
               " <command>\n\nCommands:\n\tuninstall\tUnloads and deletes from disk this helper tool and configuration.\n");
}

int helperMain(const QStringList& arguments) {
    const LaunchContext launch = launchContext();
    helperLog(QStringLiteral("starting helper tool - PID %1. PPID %2.").arg(::getpid()).arg(::getppid()));
    auto info = HelperToolInfoPropertyList::fromOwnImage();
    if (!info) return fail(info.error().description());
    helperLog(QStringLiteral("version: ") + info->version.rawValue);

    if (arguments.size() > 1) {
        const QStringList rest = arguments.mid(1);
        helperLog(QStringLiteral("run with arguments: ") + quotedList(rest));
        auto command = commandLineCommands().find(rest.first());
        if (command == commandLineCommands().end()) {
            helperLog(QStringLiteral("argument not recognized: ") + rest.first());
            return EXIT_SUCCESS;
        }
        return (*command)(rest);
    }
    if (launch.startedBySystem) return runServer(launch);

    auto executable = CodeInfo::currentCodeLocation();
    if (!executable) return fail(executable.error().description());
    std::fputs(usageText(QFileInfo(*executable).fileName()).toUtf8().constData(), stdout);
    return EXIT_SUCCESS;
}

}  // namespace plix::helper
