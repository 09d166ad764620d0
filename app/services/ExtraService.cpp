/*
 * Starts, stops and explains the failures of services that run as separate server programs, and
 * manages the links to their client tools. launch asks the concrete kind for a command, notes
 * where the error log ends and runs the program; failureReason later reads from that point to say
 * why the server ended. Log text quoted in a status first passes through maskedSecrets, so that a
 * known password is not shown. The version is checked before it becomes part of an install path.
 * ConfiguredService adds a configuration file that is written only when none is there.
 */
#include "app/services/ExtraService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/base/TextCut.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/Logging.h"
#include "app/services/ServiceConnection.h"
#include "app/services/ServiceKinds.h"

namespace plix {

namespace {

// The text with every one of the secrets written as "********"; the longest first, so that one holding another is
// masked whole.
QString maskedSecrets(QString text, QStringList secrets) {
    // With the secrets "abc" and "abcdef", masking the short one first would turn "abcdef" into
    // "********def" and show the end of the longer one.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("********"));
    return text;
}

}  // namespace

// The base is initialised first, so record.name is read before the record is moved into
// storedService.
ExtraService::ExtraService(StoredService record, QObject* parent)
    : Service(record.name, parent), storedService(std::move(record)) {
    pid = storedService.idText();
    internalId = pid;
}

void ExtraService::killServerProcesses() {
    const QStringList binaries = serverBinaries();
    // Without a name there is nothing to end.
    if (binaries.isEmpty()) return;
    killProcessesByName(binaries, [] { qCInfo(lcServices, "forceStop Response: ended"); });
}

void ExtraService::launch() {
    // The serial taken here shows afterwards whether launchCommand set a status itself: if it has
    // changed, that status stays and nothing is added.
    const quint64 serial = statusSerial();
    // The log may still hold the last run's lines (a start empties it later, on the main queue): only what the
    // command's making added says why this start failed.
    const qsizetype logged = logs().size();
    const std::optional<ServiceCommand> command = launchCommand();
    if (!command) {
        // A kind that said why (a port another account holds) keeps its reason; the others' is their last word.
        if (statusSerial() == serial) {
            // Only the last line of what was added is used; when nothing was added, the general
            // message below takes its place.
            const QString said =
                maskedSecrets(logs().mid(logged).trimmed().section(QLatin1Char('\n'), -1), givenSecrets());
            setStatus(ServiceStatus::error,
                      said.isEmpty() ? QStringLiteral("%1 could not be started").arg(name) : said);
            postServiceChange();
        }
        return;
    }
    const QString errorLog = errorLogPath();
    // Taken before the program runs, so that everything this run writes lies behind the offset. A
    // log that does not exist yet has size 0.
    errorLogOffset_ = errorLog.isEmpty() ? 0 : QFileInfo(errorLog).size();
    if (auto ran = process->runProgram(command->program, command->arguments, command->environment, command->directory);
        !ran) {
        const QString message = "Failed to start " + name + ": " + ran.error().message;
        qCInfo(lcServices).noquote() << message;
        appendLogs(message + '\n');
        setStatus(ServiceStatus::error, message);
        postServiceChange();
        return;
    }
    // Reached only once the program has started, so a failed start writes no pid file.
    writePidFile();
}

QStringList ExtraService::givenSecrets() const {
    // An empty password does no harm in this list, as maskedSecrets skips it.
    return {LocalServiceCredentials::knownServicePassword(storedService.id)};
}

bool ExtraService::waitsForItsPort() const { return portHeldByAnotherAccount(); }

QString ExtraService::failureReason(int status) {
    QString said = logs();
    if (const QString path = errorLogPath(); !path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Only this run's lines, and only their end: a log rewritten since holds no earlier offset.
            constexpr qint64 tail = qint64(64) * 1024;
            // With an offset of 200000 and a file of 300000 bytes, reading starts at 234464, the
            // last 64 KiB. A file of 1000 bytes is shorter than the offset, so it was rewritten
            // and is read from 0.
            const qint64 from = file.size() >= errorLogOffset_ ? errorLogOffset_ : 0;
            file.seek(std::max(from, file.size() - tail));
            said += QLatin1Char('\n') + QString::fromUtf8(file.readAll());
        }
    }
    // Masked before a line is chosen and cut: a cut secret would still show its start.
    const QString line = quotedLogLine(maskedSecrets(said, givenSecrets()));
    const QString ended = QStringLiteral("Stopped with exit status %1").arg(status);
    return line.isEmpty() ? ended : ended + QStringLiteral(": ") + line;
}

// Picks the one line that best explains a failure, searching from the end because the last message
// is usually the decisive one. The result is in quotation marks, or empty when the text holds
// nothing printable, which lets the caller leave out the colon.
QString quotedLogLine(const QString& text) {
    static const QRegularExpression telling(
        QStringLiteral("error|fatal|abort|denied|refus|cannot|can't|could not|unable|failed|permission"),
        QRegularExpression::CaseInsensitiveOption);
    // A closing "[ERROR] Aborting" tells nothing: the line the server wrote before it says why.
    static const QRegularExpression generic(QStringLiteral("(^|\\]\\s*)aborting\\.?\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString chosen;
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0 && chosen.trimmed().isEmpty(); --i) {
        if (lines[i].trimmed().contains(generic)) {
            // The nearest earlier line that is not blank or another "aborting" is taken, even if
            // it holds none of the telling words. "Port in use" followed by "[ERROR] Aborting"
            // gives "Port in use".
            for (qsizetype before = i - 1; before >= 0 && chosen.trimmed().isEmpty(); --before)
                if (!lines[before].trimmed().contains(generic)) chosen = lines[before];
        } else if (lines[i].contains(telling)) {
            chosen = lines[i];
        }
    }
    // With no telling line, the last one that is not blank has to do. This also covers a text made
    // up of nothing but "aborting" lines.
    for (qsizetype i = lines.size() - 1; i >= 0 && chosen.trimmed().isEmpty(); --i) chosen = lines[i];
    QString clean;
    // Control and format characters could disturb the display or hide text. Surrogates have a
    // category of their own and are kept, so characters outside the basic plane stay whole.
    for (const QChar c : chosen)
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    clean = clean.trimmed();
    if (clean.isEmpty()) return {};
    constexpr qsizetype longest = 300;
    return QChar(0x201c) + elidedWholeCharacters(clean, longest) + QChar(0x201d);
}

void ExtraService::stopThen(Completion completion) {
    // Cancelled before the process is ended, so that a start still waiting does not bring the
    // server up again after the stop.
    cancelPendingLaunch();
    process->terminate(std::move(completion), extraServiceStopGrace);
}

platform::net::LoopbackListen ExtraService::listen() const { return serviceListen(storedService.type.rawValue); }

QString ExtraService::firstHostPort(const QString& port) const {
    // front() needs at least one address in the list.
    return QString::fromStdString(listen().addresses().front()) + QLatin1Char(':') + port;
}

// Callers must handle nullopt: the version is a part of the path, so an invalid one yields no path
// at all and the reason goes into the service's log.
std::optional<QString> ExtraService::checkedInstallPath() {
    if (StoredService::isValidVersion(storedService.version)) return storedService.installPath();
    const QString message = QStringLiteral("%1: the version \"%2\" is not a valid version, so the service cannot run")
                                .arg(name, storedService.version);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + '\n');
    return std::nullopt;
}

QStringList ExtraService::installedPaths(const QStringList& relatives) const {
    // Unlike checkedInstallPath this says nothing about an invalid version. The paths are only put
    // together; whether the files exist is not tested.
    if (!StoredService::isValidVersion(storedService.version)) return {};
    const QString install = storedService.installPath() + QLatin1Char('/');
    QStringList paths;
    for (const QString& relative : relatives) paths << install + relative;
    return paths;
}

SetupResult ExtraService::runSetupTool(const QString& step, const QString& program, const QStringList& arguments,
                                       const std::optional<QString>& directory,
                                       const std::optional<QMap<QString, QString>>& environment) {
    const ProgramRun run = runProgramToEnd(program, arguments, directory, environment);
    if (run.succeeded()) return {};
    QString message =
        run.launched
            ? QStringLiteral("%1 failed: %2 exited with status %3").arg(step, program, QString::number(run.exitStatus))
            : QStringLiteral("%1 failed: %2 could not be started: %3").arg(step, program, run.errors);
    // The end of what the tool said is where it tells why.
    const QString said = (run.output + run.errors).trimmed();
    // Errors come after the output in this text, so the last 2000 characters keep them first. A
    // tool that never started already has its errors in the message.
    if (run.launched && !said.isEmpty()) message += QStringLiteral("\n") + said.right(2000);
    qCInfo(lcServices).noquote() << message;
    appendLogs(message + '\n');
    return std::unexpected(message);
}

ConfiguredService::ConfiguredService(StoredService record, QString file, QObject* parent)
    : ExtraService(std::move(record), parent), configFile(std::move(file)) {}

void ConfiguredService::writeDefaultConfigFile() {
    // The default texts name the install folder, which such a version may not name.
    if (!StoredService::isValidVersion(storedService.version)) return;
    // exists follows links and is false for one whose target is gone, so the second test is needed
    // to leave such a link alone. An existing file is not overwritten.
    if (QFileInfo::exists(configFile) || QFileInfo(configFile).isSymLink()) return;
    QString error;
    if (!replaceFile(configFile, defaultConfigText().toUtf8(), &error)) {
        qCInfo(lcServices).noquote()
            << QStringLiteral("Failed to create default %1 file: %2").arg(configFileLabel(), error);
    }
}

QString ExtraService::toolLinkPath(const QString& tool) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    // The folder and the name are joined as they are, so bin has to end in a slash. Only the
    // tool's file name is used: ".../bin/redis-cli" becomes "redis-cli" in the shared folder.
    return bin + QFileInfo(tool).fileName();
}

bool ExtraService::areToolsLinked() const {
    for (const QString& tool : clientTools()) {
        // One existing link is enough for a yes. A link whose tool is gone does not count, because
        // exists looks at the target.
        if (QFileInfo::exists(toolLinkPath(tool))) return true;
    }
    return false;
}

void ExtraService::linkTools() {
    for (const QString& tool : clientTools()) {
        const QString link = toolLinkPath(tool);
        // Whatever already has the name stays, even a link to nothing, and the other tools are
        // still linked. To point links at another version, unlinkTools has to run first.
        if (QFileInfo(link).exists() || QFileInfo(link).isSymLink()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << QStringLiteral("The file %1 already exists.").arg(link);
            continue;
        }
        QFile target(tool);
        if (!QFile::link(tool, link)) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to create symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << target.errorString();
        }
    }
}

void ExtraService::unlinkTools() {
    for (const QString& tool : clientTools()) {
        const QString link = toolLinkPath(tool);
        QFileInfo info(link);
        QFile file(link);
        // No link is nothing to remove (the set-up unlinks before it links): nothing is wrong, nothing is said.
        if (!info.exists() && !info.isSymLink()) continue;
        // isDir follows links, so a link to a folder needs the second test to be removable.
        // Removing a link leaves its target in place, and a failure here does not stop the
        // remaining tools.
        if (info.isDir() && !info.isSymLink()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to remove symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << QStringLiteral("%1 is a folder.").arg(link);
        } else if (!file.remove()) {
            qCInfo(lcServices).noquote() << QStringLiteral("Unable to remove symbolic link for ") + tool;
            qCInfo(lcServices).noquote() << file.errorString();
        }
    }
}

}  // namespace plix
