#include "app/studio/handlers/CommandLineChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/studio/handlers/DeveloperTools.h"

namespace plix {

namespace {

// A repository's small text files (HEAD, .git, commondir); anything larger is not one of them.
std::optional<QString> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.read(64 * 1024));
}

}  // namespace

bool developerToolsSwitchIsOn() { return developerToolsEnabled(); }

std::optional<QString> extractCLIError(const QString& output) {
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    const QString plain = QString(output).remove(colour);
    for (const QString& line : plain.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("ERROR"))) return trimmed.mid(5).trimmed();
    }
    return std::nullopt;
}

std::optional<QString> resolveGitDirectory(const QString& folder) {
    const QString dotGit = QDir(folder).filePath(QStringLiteral(".git"));
    const QFileInfo info(dotGit);
    if (info.isDir()) return dotGit;
    if (!info.isFile()) return std::nullopt;
    const std::optional<QString> text = readSmallFile(dotGit);
    if (!text) return std::nullopt;
    for (const QString& line : text->split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(QLatin1String("gitdir:"))) continue;
        const QString target = trimmed.mid(7).trimmed();
        if (target.isEmpty()) return std::nullopt;
        return QDir::cleanPath(QDir(folder).absoluteFilePath(target));
    }
    return std::nullopt;
}

bool gitRepositoryHasCommits(const QString& folder) {
    const std::optional<QString> gitDir = resolveGitDirectory(folder);
    if (!gitDir) return false;
    const std::optional<QString> head = readSmallFile(QDir(*gitDir).filePath(QStringLiteral("HEAD")));
    if (!head) return false;
    const QString headLine = head->trimmed();
    if (!headLine.startsWith(QLatin1String("ref:"))) return false;
    const QString ref = headLine.mid(4).trimmed();
    if (ref.isEmpty() || ref.contains(QLatin1String(".."))) return false;
    // A worktree's refs live in the common directory of the main repository.
    QString common = *gitDir;
    if (const std::optional<QString> commondir = readSmallFile(QDir(*gitDir).filePath(QStringLiteral("commondir"))))
        common = QDir::cleanPath(QDir(*gitDir).absoluteFilePath(commondir->trimmed()));
    for (const QString& root : {*gitDir, common})
        if (QFileInfo(QDir(root).filePath(ref)).isFile()) return true;
    // A reftable keeps no loose refs; its tables hold the ref's name as plain bytes.
    const QDir reftable(QDir(common).filePath(QStringLiteral("reftable")));
    if (reftable.exists()) {
        for (const QString& name : reftable.entryList({QStringLiteral("*.ref")}, QDir::Files)) {
            QFile table(reftable.filePath(name));
            if (table.open(QIODevice::ReadOnly) && table.readAll().contains(ref.toUtf8())) return true;
        }
    }
    QFile packed(QDir(common).filePath(QStringLiteral("packed-refs")));
    if (packed.open(QIODevice::ReadOnly)) {
        while (!packed.atEnd()) {
            const QByteArray line = packed.readLine().trimmed();
            if (line.startsWith('#') || line.startsWith('^')) continue;
            const qsizetype space = line.indexOf(' ');
            if (space > 0 && line.mid(space + 1) == ref.toUtf8()) return true;
        }
    }
    return false;
}

}  // namespace plix
