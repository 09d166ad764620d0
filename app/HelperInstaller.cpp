/*
 * Installs the helper for the Plix beside it as root, then starts it through systemd or by hand.
 * runHelperInstaller reads the helper and both units into memory and checks that they and the
 * application are root's before it stops or writes anything. It then stops the old service, writes
 * the four files and starts the new helper. Without systemd, startDirectly plays systemd's part:
 * it ends the earlier helper named by the PID file, opens the socket and passes it to a forked
 * child as descriptor 3. Failures travel up as text in an error string, which runHelperInstaller
 * prints.
 */
#include "app/HelperInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/helperclient/HelperInstallation.h"
#include "app/base/ResourceFiles.h"
#include "helper/ClientRequirement.h"
#include "helper/messages/EmbeddedPropertyList.h"
#include "helper/messages/HelperIdentity.h"
#include "platform/xpc/XpcServer.h"

namespace plix {

namespace {

// Flushed line by line, so that the text keeps its place among the output of the systemctl runs,
// which write to the same stream.
void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Taken from the kernel's link and not from argv[0], which the caller chooses. The installer's
// main makes no QCoreApplication, so Qt's own applicationDirPath cannot serve here.
QString ownDirectory() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath(); }

// Root-owned target written whole or not at all.
bool installFile(const QString& target, const QByteArray& bytes, QFile::Permissions mode, QString* error) {
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        *error = QStringLiteral("cannot create the folder of ") + target;
        return false;
    }
    QString why;
    if (replaceFile(target, bytes, mode, &why)) return true;
    *error = target + QStringLiteral(": ") + why;
    return false;
}

// The chain is checked before the file is opened. The bytes given back are the ones installed
// later, so the source is not read a second time. An empty file gives empty bytes, not nullopt.
std::optional<QByteArray> readRootOwned(const QString& path, QString* error) {
    if (auto chain = helper::checkRootOwnedChain(path); !chain) {
        *error = chain.error();
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

// The ampersand goes first: replaced last, it would also hit the ones just written, and a "<"
// would end as "&amp;lt;".
QString xmlEscaped(QString text) { return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;"); }

// Users recorded before for the same application stay allowed.
QByteArray authorizedClientsRecord(const QString& path, const QString& executable, uid_t uid) {
    QList<uid_t> users;
    // A record for another executable path gives no users: they were allowed for that application,
    // not for this one.
    if (auto existing = helper::AuthorizedClients::load(path); existing && existing->executablePath == executable) {
        users = existing->userIds;
    }
    // An update by the same user adds nothing. With 1000 recorded, an installation by 1001 gives
    // 1000 and 1001, and a later one by 1000 leaves both as they are.
    if (!users.contains(uid)) users.append(uid);
    QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>ExecutablePath</key>\n\t<string>%1</string>\n"
            "\t<key>UserIDs</key>\n\t<array>\n")
            .arg(xmlEscaped(executable));
    for (uid_t user : users) xml += QStringLiteral("\t\t<integer>%1</integer>\n").arg(user);
    xml += QStringLiteral("\t</array>\n</dict>\n</plist>\n");
    return xml.toUtf8();
}

// pkexec runs this as root and names the calling user in PKEXEC_UID. Without the variable the real
// user id counts, which is 0 in a root shell. Text that is no unsigned number, such as "-1", gives
// nullopt and ends the installation.
std::optional<uid_t> installingUser() {
    const QByteArray value = qgetenv("PKEXEC_UID");
    if (value.isEmpty()) return ::getuid();
    bool ok = false;
    const uint uid = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return uid_t(uid);
}

// Waits for systemctl to end. QProcess::execute gives a negative status when the program cannot be
// started or crashes, so that counts as a failure too.
bool runSystemctl(const QStringList& arguments) {
    const int status = QProcess::execute(QStringLiteral("/usr/bin/systemctl"), arguments);
    if (status != 0) say(QStringLiteral("systemctl %1 failed with status %2").arg(arguments.join(' ')).arg(status));
    return status == 0;
}

// Tells the helper from an unrelated process that was given the same PID later. A process that is
// gone has no link to read and so does not match.
bool processRunsExecutable(pid_t pid, const QString& executable) {
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A replaced executable shows as "<path> (deleted)".
    return target == executable || target == executable + QStringLiteral(" (deleted)");
}

// Ends the helper that an earlier installation started directly, when the PID file still names it.
void stopDirectHelper(const QString& pidFile, const QString& executable) {
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    bool ok = false;
    // The file holds the number and a newline, as startDirectly writes it.
    const pid_t pid = pid_t(file.read(16).trimmed().toInt(&ok));
    file.close();
    QFile::remove(pidFile);
    // kill takes 0 and negative numbers for process groups, and 1 is the init process: none of
    // them may come from a damaged file.
    if (!ok || pid < 2 || !processRunsExecutable(pid, executable)) return;
    ::kill(pid, SIGTERM);
    // Waits up to 100 times 50 ms, five seconds. Signal 0 only asks whether the PID exists, and
    // the executable is compared again each time because the PID may change hands meanwhile.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0 && processRunsExecutable(pid, executable); ++i) QThread::msleep(50);
    if (::kill(pid, 0) == 0 && processRunsExecutable(pid, executable)) ::kill(pid, SIGKILL);
}

// Without systemd the installer takes its place: it opens the socket and hands it over as systemd would.
bool startDirectly(const helper::SharedConstants& constants, const helper::SystemRoot& root, QString* error) {
    const QString pidFile = root.path(QStringLiteral("/run/") + constants.helperToolLabel + QStringLiteral(".pid"));
    // The new copy is already in place at this point, so the old helper may show as deleted.
    // processRunsExecutable accepts both forms.
    stopDirectHelper(pidFile, constants.blessedLocation);
    QDir().mkpath(QFileInfo(constants.messageSocketLocation).absolutePath());
    auto fd = platform::xpc::listenOnPath(constants.messageSocketLocation.toStdString());
    if (!fd) {
        *error = QStringLiteral("cannot listen on ") + constants.messageSocketLocation;
        return false;
    }
    const QString logPath = root.path(QStringLiteral("/var/log/") + constants.helperToolLabel + QStringLiteral(".log"));
    QDir().mkpath(QFileInfo(logPath).absolutePath());
    // The strings for the child are made before the fork, so that it has little more to do than
    // system calls.
    const QByteArray binary = QFile::encodeName(constants.blessedLocation);
    const QByteArray log = QFile::encodeName(logPath);
    QByteArray systemRoot = "PLIX_SYSTEM_ROOT=" + QFile::encodeName(root.root());
    QByteArray path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    QByteArray fds = "LISTEN_FDS=1";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(*fd);
        *error = QStringLiteral("fork: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The socket must be at 3, the first descriptor of the LISTEN_FDS convention. It is moved
    // there before the files below are opened, since one of them could otherwise be given 3 and
    // then be replaced.
    if (child == 0) {
        ::setsid();
        // dup2 onto itself would keep close-on-exec.
        if (*fd == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(*fd, 3);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(null, 0);
        // Without a log file the helper keeps the installer's output streams.
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // LISTEN_PID must name the process that receives the socket. That PID is known only after
        // the fork, and execve keeps it.
        char listenPid[32];
        std::snprintf(listenPid, sizeof listenPid, "LISTEN_PID=%d", ::getpid());
        // The whole environment of the helper: nothing else of the installer's is passed on.
        char* envp[] = {path.data(), fds.data(), listenPid, systemRoot.data(), nullptr};
        char* argv[] = {const_cast<char*>(binary.constData()), nullptr};
        ::execve(binary.constData(), argv, envp);
        ::_exit(127);
    }
    ::close(*fd);
    // A PID file that cannot be written does not undo the start; a later installation then finds
    // no helper to stop through it.
    QString ignored;
    installFile(pidFile, QByteArray::number(child) + '\n',
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup, &ignored);
    say(QStringLiteral("Started the helper directly (no systemd), PID %1").arg(child));
    return true;
}

}  // namespace

// "install" and "update" take the same path. Status 2 is a wrong call, 1 any other failure.
int runHelperInstaller(const QStringList& arguments) {
    if (arguments.size() != 1 ||
        (arguments[0] != QStringLiteral("install") && arguments[0] != QStringLiteral("update"))) {
        say(QStringLiteral("usage: %1 install|update").arg(QString::fromLatin1(kHelperInstallerName)));
        return 2;
    }
    if (::geteuid() != 0) {
        say(QStringLiteral("The helper installer must run as root."));
        return 1;
    }
    const std::optional<uid_t> uid = installingUser();
    if (!uid) {
        say(QStringLiteral("PKEXEC_UID is not a user id."));
        return 1;
    }
    const helper::SystemRoot root = helper::SystemRoot::fromEnvironment();
    const QString application = ownDirectory() + QStringLiteral("/Plix");
    auto info = helper::ownEmbeddedPropertyList(helper::kInfoPropertyListSection);
    if (!info) {
        say(QStringLiteral("The installer declares no helper: ") + info.error().description());
        return 1;
    }
    auto constants = helper::SharedConstants::forApplication(*info, application, root);
    if (!constants || !constants->bundledLocation) {
        say(QStringLiteral("No helper beside the installer: ") +
            (constants ? QString() : constants.error().description()));
        return 1;
    }
    const QString label = constants->helperToolLabel;
    // With the installer in /usr/bin this is /usr/share/plix/systemd. cleanPath also drops the
    // final slash, which the names below add again.
    const QString units = QDir::cleanPath(ownDirectory() + QStringLiteral("/../share/plix/systemd/"));
    QString error;
    auto helperBytes = readRootOwned(*constants->bundledLocation, &error);
    // Each read depends on the one before, so error keeps the reason of the first that failed.
    auto serviceUnit = helperBytes
                           ? readRootOwned(units + QLatin1Char('/') + label + QStringLiteral(".service"), &error)
                           : std::nullopt;
    auto socketUnit = serviceUnit ? readRootOwned(units + QLatin1Char('/') + label + QStringLiteral(".socket"), &error)
                                  : std::nullopt;
    // The application is checked as well, because its path goes into the record of who may
    // connect. An empty error means that all three reads succeeded and this check failed, so it is
    // asked again for its text.
    if (!socketUnit || !helper::checkRootOwnedChain(application)) {
        say(QStringLiteral("Refusing to install from files that are not root's: ") +
            (error.isEmpty() ? helper::checkRootOwnedChain(application).error() : error));
        return 1;
    }
    // Asked once, so that stopping the old helper and starting the new one follow the same way.
    const bool systemd = systemdManagesHelper();
    if (systemd) {
        // A helper still running from an earlier installation must not go on serving; its supervised processes
        // survive this (KillMode=process). Nothing to stop is no failure.
        QProcess::execute(QStringLiteral("/usr/bin/systemctl"),
                          {QStringLiteral("stop"), label + QStringLiteral(".service")});
    }
    // Mode 0755 for the helper, and 0644 below for the units and the record.
    const auto executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // blessedPropertyListLocation takes the text of the service unit. The first failure ends the
    // chain and leaves its reason in error.
    if (!installFile(constants->blessedLocation, *helperBytes, executable, &error) ||
        !installFile(constants->blessedPropertyListLocation, *serviceUnit, readable, &error) ||
        !installFile(constants->blessedSocketUnitLocation, *socketUnit, readable, &error) ||
        !installFile(constants->authorizedClientsLocation,
                     authorizedClientsRecord(constants->authorizedClientsLocation, application, *uid), readable,
                     &error)) {
        say(QStringLiteral("Failed to install the helper: ") + error);
        return 1;
    }
    if (systemd) {
        // systemd must read the new units before it can enable one. Only the socket is enabled and
        // started: systemd starts the service of the same name at the first connection.
        if (!runSystemctl({QStringLiteral("daemon-reload")}) ||
            !runSystemctl({QStringLiteral("enable"), QStringLiteral("--now"), label + QStringLiteral(".socket")})) {
            return 1;
        }
    } else if (!startDirectly(*constants, root, &error)) {
        say(QStringLiteral("Failed to start the helper: ") + error);
        return 1;
    }
    say(QStringLiteral("Installed the helper %1 at %2")
            .arg(constants->helperToolVersion.description(), constants->blessedLocation));
    return 0;
}

}  // namespace plix
