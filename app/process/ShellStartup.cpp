// The lines of the user's shell start-up file that put the bin folder and the PHP ini folders on the PATH.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <optional>
#include <limits>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/process/ShellStartup.h"
#include "app/base/ResourceFiles.h"
#include "helper/messages/SystemRoot.h"
#include "app/process/Logging.h"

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
        return QStringLiteral("set -gx ") + name + QStringLiteral(" \"") + value +
               (prependToPath ? QStringLiteral("\" $PATH") : QStringLiteral("\""));
    }
    return QStringLiteral("export ") + name + QStringLiteral("=\"") + value +
           (prependToPath ? QStringLiteral(":$PATH\"") : QStringLiteral("\""));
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
        qCInfo(lcProcess).noquote() << QStringLiteral("Error checking file attributes: ") +
                                           QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + path;
        return path;
    }
    if (!S_ISLNK(attributes.st_mode)) return path;
    char buffer[4096];
    const ssize_t length = ::readlink(raw.constData(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Error checking file attributes: ") +
                                           QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + path;
        return path;
    }
    const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
    // A relative target is relative to the link's own folder (~/.config/fish for config.fish), not to the home.
    return target.startsWith(QLatin1Char('/'))
               ? target
               : QDir::cleanPath(QFileInfo(path).absolutePath() + QLatin1Char('/') + target);
}

namespace {

std::optional<StartupFile> userStartupFile() {
    std::optional<QString> shell = detectUserShellName(ShellStartup::userShellPath());
    if (!shell) {
        qCInfo(lcProcess, "Unsupported shell.");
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
        QStringLiteral(
            R"(^[ \t]*(case[ \t]+"?\$-"?[ \t]+in\b|\[\[?[ \t]+-z[ \t]+"?\$PS1"?[ \t]+\]\]?[ \t]*&&[ \t]*return\b))"),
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
    qCInfo(lcProcess).noquote() << QStringLiteral(
                                       "Failed to update the PATH variable in the shell configuration file: ") +
                                       error;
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
    if (auto path = loginShellEnvironmentValue(QStringLiteral("PATH"), ShellStartup::userShellPath());
        path && pathListContains(*path, bin))
        return;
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

void ShellStartup::addBinFolderToPath() {
    if (!detectUserShellName(userShellPath())) {
        qCInfo(lcProcess, "Unsupported shell.");
        return;
    }
    writePathBlock();
}

bool ShellStartup::hasSudoersEntry() {
    auto text = readValidUtf8(helper::SystemRoot::fromEnvironment().path(QStringLiteral("/etc/sudoers.d/plix")));
    return text && text->contains(Paths::resourcesDir() + QLatin1Char('/')) &&
           text->contains(QStringLiteral("/bin/kill"));
}

}  // namespace plix
