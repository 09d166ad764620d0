/*
 * Writes a Go install request as one line of text and reads it back. The log and status paths are
 * derived from the folder in both directions, so parse can compute them again and refuse text that
 * names others. parse checks its result with isValid, but text does not, so whoever fills in a
 * command by hand has to call isValid first.
 */
#include "helper/messages/GoInstallCommand.h"

#include <QDir>
#include <QRegularExpression>

namespace plix::helper {
namespace {

// A single quote cannot stand inside single quotes, so each one closes the word, adds an escaped
// quote and opens the word again: it's becomes 'it'\''s'.
QString quoted(const QString& text) { return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''); }

bool hasControl(const QString& text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

}  // namespace

bool GoInstallCommand::isValid() const {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(sha256).hasMatch()) return false;
    // A folder that cleanPath would change is refused, such as "/a/../b", "/a//b" or "/a/".
    if (!folder.startsWith(QLatin1Char('/')) || QDir::cleanPath(folder) != folder || folder == QLatin1String("/")) return false;
    if (archiveName.isEmpty() || archiveName.contains(QLatin1Char('/')) || archiveName.startsWith(QLatin1Char('.')) ||
        !archiveName.endsWith(QStringLiteral(".tar.gz")) || archiveName == logName || archiveName == statusName)
        return false;
    return !hasControl(folder) && !hasControl(archiveName);
}

QString GoInstallCommand::text() const {
    return QStringLiteral("install-go --archive=") + quoted(archivePath()) + QStringLiteral(" --sha256=") + sha256 +
           QStringLiteral(" --log=") + quoted(logPath()) + QStringLiteral(" --status=") + quoted(statusPath());
}

std::optional<GoInstallCommand> GoInstallCommand::parse(const QString& text) {
    static const QString word = QStringLiteral(R"('((?:[^']|'\\'')*)')");
    static const QRegularExpression form(QStringLiteral("^install-go --archive=%1 --sha256=([0-9a-f]{64}) --log=%1 --status=%1\\z").arg(word));
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    // Each use of word brings one capturing group, so 1 is the archive, 2 the checksum, 3 the log
    // and 4 the status path.
    auto unquoted = [&](int group) { return match.captured(group).replace(QStringLiteral("'\\''"), QStringLiteral("'")); };
    const QString archive = unquoted(1), log = unquoted(3), status = unquoted(4);
    const qsizetype slash = archive.lastIndexOf(QLatin1Char('/'));
    // -1 means no slash at all, and 0 would leave an empty folder.
    if (slash <= 0) return std::nullopt;
    GoInstallCommand command{archive.left(slash), archive.mid(slash + 1), match.captured(2)};
    if (!command.isValid() || command.logPath() != log || command.statusPath() != status) return std::nullopt;
    return command;
}

}  // namespace plix::helper
