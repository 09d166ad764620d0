// The command-line tools in the bin folder and the lines of the user's shell start-up file that put them and the
// PHP ini folders on the PATH.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <limits>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/foundation/ShellStartup.h"
#include "app/foundation/ToolCopier.h"
#include "app/base/ResourceFiles.h"
#include "helper/messages/SystemRoot.h"

namespace plix {

namespace {

const QString kPathMarker = QStringLiteral("# Plix injected PHP binary.");

// Each edit reads the whole file and replaces it; one edit at a time keeps a block of a PHP installation that
// finishes during the launch.

struct StartupFile {
    QString shell;  // "bash", "zsh" or "fish"
    QString path;
};

// fish has no "export NAME=value" form.
QString variableLine(const QString& shell, const QString& name, const QString& value, bool prependToPath) {
    if (shell == QStringLiteral("fish")) {
        return QStringLiteral("set -gx ") + name + QStringLiteral(" \"") + value + (prependToPath ? QStringLiteral("\" $PATH") : QStringLiteral("\""));
    }
    return QStringLiteral("export ") + name + QStringLiteral("=\"") + value + (prependToPath ? QStringLiteral(":$PATH\"") : QStringLiteral("\""));
}

}  // namespace

// One level of links: an absolute target as it stands, a relative one below the home folder.
std::mutex& startupFileLock() {
    static std::mutex lock;
    return lock;
}

QString resolveStartupFile(const QString& fileName) {
    const QString home = QDir::homePath();
    const QString path = home + QLatin1Char('/') + fileName;
    const QByteArray raw = QFile::encodeName(path);
    struct stat attributes {};
    if (::lstat(raw.constData(), &attributes) != 0) {
        printLine(QStringLiteral("Error checking file attributes: ") + QString::fromLocal8Bit(std::strerror(errno)) +
                  QStringLiteral(": ") + path);
        return path;
    }
    if (!S_ISLNK(attributes.st_mode)) return path;
    char buffer[4096];
    const ssize_t length = ::readlink(raw.constData(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        printLine(QStringLiteral("Error checking file attributes: ") + QString::fromLocal8Bit(std::strerror(errno)) +
                  QStringLiteral(": ") + path);
        return path;
    }
    const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
    return target.startsWith(QLatin1Char('/')) ? target : home + QLatin1Char('/') + target;
}

namespace {

std::optional<StartupFile> userStartupFile() {
    std::optional<QString> shell = detectUserShellName(ShellStartup::userShellPath());
    if (!shell) {
        printLine(QStringLiteral("Unsupported shell."));
        return std::nullopt;
    }
    QString name = *shell == QStringLiteral("zsh")    ? QStringLiteral(".zshrc")
                   : *shell == QStringLiteral("fish") ? QStringLiteral(".config/fish/config.fish")
                                                      : QStringLiteral(".bashrc");
    return StartupFile{*shell, resolveStartupFile(name)};
}

}  // namespace

// Debian's ~/.bashrc returns at once in shells that are not interactive, so lines after that guard never reach
// the login shells that scripts and editors start.
qsizetype bashInteractiveGuard(const QString& contents) {
    static const QRegularExpression guard(
        QStringLiteral(R"(^[ \t]*(case[ \t]+"?\$-"?[ \t]+in\b|\[\[?[ \t]+-z[ \t]+"?\$PS1"?[ \t]+\]\]?[ \t]*&&[ \t]*return\b))"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = guard.match(contents);
    return match.hasMatch() ? match.capturedStart() : -1;
}

namespace {

// Two line ends, the marker, a line end, the variable line, a line end; in bash before the interactive guard.
QString withBlock(const StartupFile& file, const QString& contents, const QString& marker, const QString& line) {
    const QString block = QStringLiteral("\n\n") + marker + QLatin1Char('\n') + line + QLatin1Char('\n');
    if (file.shell == QStringLiteral("bash")) {
        if (qsizetype at = bashInteractiveGuard(contents); at >= 0) {
            return contents.left(at) + block.mid(2) + QLatin1Char('\n') + contents.mid(at);
        }
    }
    return contents + block;
}

void reportFailure(const QString& error) {
    printLine(QStringLiteral("Failed to update the PATH variable in the shell configuration file: ") + error);
}

// The first write of a missing file holds the variable line only.
bool createStartupFile(const StartupFile& file, const QString& line) {
    QString error;
    QDir().mkpath(QFileInfo(file.path).absolutePath());
    if (!replaceFile(file.path, (line + QLatin1Char('\n')).toUtf8(), &error)) {
        reportFailure(error);
        return false;
    }
    return true;
}

std::optional<QString> readStartupFile(const StartupFile& file) {
    QFile in(file.path);
    if (!in.open(QIODevice::ReadOnly)) {
        reportFailure(in.errorString());
        return std::nullopt;
    }
    std::optional<QString> text = decodeValidUtf8(in.readAll());
    if (!text) reportFailure(QStringLiteral("The file is not valid UTF-8 text."));
    return text;
}

void writeStartupFile(const StartupFile& file, const QString& contents) {
    QString error;
    if (!replaceFile(file.path, contents.toUtf8(), &error)) reportFailure(error);
}

QString binFolder() { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir); }

// Tools of the table that this build does not ship: without their resource the row is passed over quietly.
// A missing tool that the build does ship (plix, plix-mcp, quandor, ravlin, the mail companion, composer) is reported.
bool notShippedYet(const QString& resourceFile) {
    static const QStringList files = {QStringLiteral("plix.phar"),      QStringLiteral("find-usable-php.php"),
                                      QStringLiteral("vexdo"),          QStringLiteral("plix-mcp.phar"),
                                      QStringLiteral("ostrel"),         QStringLiteral("quillbraxen.php")};
    return files.contains(resourceFile);
}

bool quietlyAbsent(const QString& folder, const QString& resourceFile) {
    return notShippedYet(resourceFile) && !resourcePath(folder, resourceFile);
}

void installAlways(const QString& name, const QString& folder, const QString& targetName, const QString& target) {
    if (quietlyAbsent(folder, targetName)) return;
    if (auto resource = resourcePath(folder, targetName)) {
        Filesystem::copyExecutable(*resource, targetName, target);
    } else {
        printLine(QStringLiteral("Failed to find the '") + name + QStringLiteral("' file in the bundle."));
    }
}

void installDecided(bool decision, const QString& name, const QString& targetName, const QString& target) {
    if (decision) installAlways(name, QString(), targetName, target);
}

void writePathBlock() {
    std::lock_guard lock(startupFileLock());
    auto file = userStartupFile();
    if (!file) return;
    const QString bin = normalizeShellPath(binFolder());
    const QString line = variableLine(file->shell, QStringLiteral("PATH"), bin, true);
    if (!QFileInfo::exists(file->path)) {
        createStartupFile(*file, line);
        return;
    }
    auto contents = readStartupFile(*file);
    if (!contents || contents->contains(kPathMarker)) return;
    if (auto path = loginShellEnvironmentValue(QStringLiteral("PATH"), ShellStartup::userShellPath()); path && pathListContains(*path, bin)) return;
    writeStartupFile(*file, withBlock(*file, *contents, kPathMarker, line));
}

}  // namespace

QString normalizeShellPath(const QString& path) {
    QString text = path.trimmed();
    qsizetype start = 0, end = text.size();
    auto quote = [&](qsizetype i) { return text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''); };
    while (start < end && quote(start)) ++start;
    while (end > start && quote(end - 1)) --end;
    text = text.mid(start, end - start);
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

bool pathListContains(const QString& pathList, const QString& folder) {
    const QString wanted = normalizeShellPath(folder);
    for (const QString& part : pathList.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (normalizeShellPath(part) == wanted) return true;
    }
    return false;
}

namespace {

// How many copies of the tools are under way.
struct ToolCopies {
    std::mutex lock;
    std::condition_variable settled;
    int running = 0;
};

ToolCopies& toolCopies() {
    static ToolCopies copies;
    return copies;
}

}  // namespace

void ToolCopier::awaitBundledBinaries() {
    ToolCopies& copies = toolCopies();
    std::unique_lock lock(copies.lock);
    copies.settled.wait_for(lock, std::chrono::seconds(30), [&] { return copies.running == 0; });
}

void ToolCopier::linkBundledBinaries() {
    const QString bin = binFolder();
    ToolCopies& copies = toolCopies();
    {
        std::lock_guard lock(copies.lock);
        ++copies.running;
    }
    struct Settle {
        ToolCopies& copies;
        ~Settle() {
            {
                std::lock_guard lock(copies.lock);
                --copies.running;
            }
            copies.settled.notify_all();
        }
    };
    std::optional<Settle> settle(std::in_place, copies);
    installAlways(QStringLiteral("plix"), QString(), QStringLiteral("plix"), bin);
    installAlways(QStringLiteral("plix"), QString(), QStringLiteral("plix.phar"), bin);
    // The MCP server that the agents' "plix" entry starts (plix mcp:install).
    installAlways(QStringLiteral("plix-mcp"), QString(), QStringLiteral("plix-mcp"), bin);
    installAlways(QStringLiteral("find-usable-php"), QString(), QStringLiteral("find-usable-php.php"), bin);
    // The versioned tools are probed at once (each probe starts a program); decisions and copies keep their
    // order.
    const QList<std::function<bool()>> versioned = ToolCopier::shouldCopyVersionedTools({
        {QStringLiteral("quandor"), {QStringLiteral("--version")}, bin},
        {QStringLiteral("ravlin"), {QStringLiteral("--version"), QStringLiteral("--no-ansi")}, bin},
    });
    installDecided(versioned[0](), QStringLiteral("quandor"), QStringLiteral("quandor"), bin);
    installDecided(versioned[1](), QStringLiteral("ravlin"), QStringLiteral("ravlin"), bin);
    installDecided(ToolCopier::shouldCopyResource(QStringLiteral("composer"), std::nullopt, QStringLiteral("composer"), bin),
                   QStringLiteral("composer"), QStringLiteral("composer"), bin);
    if (!quietlyAbsent(QString(), QStringLiteral("vexdo")))
        installDecided(ToolCopier::shouldCopyResource(QStringLiteral("vexdo"), std::nullopt, QStringLiteral("vexdo"), bin),
                       QStringLiteral("vexdo"), QStringLiteral("vexdo"), bin);
    if (!quietlyAbsent(QString(), QStringLiteral("plix-mcp.phar")))
        installDecided(ToolCopier::shouldCopyResource(QStringLiteral("plix-mcp"), QStringLiteral("phar"), QStringLiteral("plix-mcp.phar"), bin),
                       QStringLiteral("plix-mcp"), QStringLiteral("plix-mcp.phar"), bin);
    if (seedBundledTools) ToolCopier::seedBundledTools();
    // The sidecar tools (the coding agent, the devtools helper, the mail server) live in versioned folders under
    // bin/tools, seeded from their signed archives.
    if (prepareSidecarTools) ToolCopier::prepareSidecarTools();
    installAlways(QStringLiteral("ostrel"), QString(), QStringLiteral("ostrel"), bin);
    installAlways(QStringLiteral("quillbraxen"), QStringLiteral("scripts"), QStringLiteral("quillbraxen.php"), bin + QStringLiteral("scripts"));
    settle.reset();  // the tools are in place; the shell start-up file is not theirs

    if (!detectUserShellName(ShellStartup::userShellPath())) {
        printLine(QStringLiteral("Unsupported shell."));
        return;
    }
    writePathBlock();
}

bool ShellStartup::hasSudoersEntry() {
    auto text = readValidUtf8(helper::SystemRoot::fromEnvironment().path(QStringLiteral("/etc/sudoers.d/plix")));
    return text && text->contains(Paths::resourcesDir() + QLatin1Char('/')) && text->contains(QStringLiteral("/bin/kill"));
}

}  // namespace plix
