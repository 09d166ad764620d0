/*
 * Reads error lines out of command output and answers questions about a git repository by reading
 * its files. The git questions start with resolveGitDirectory, which finds the directory that
 * holds HEAD; refs are then looked up through commonGitDirectory, since a worktree keeps HEAD
 * apart from them. A file that is missing or cannot be opened leads to an empty or false answer,
 * or to the git directory itself when it is commondir.
 */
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
    // Reads at most 65,536 bytes, so a larger file comes back cut off instead of filling memory.
    return QString::fromUtf8(file.read(64 * 1024));
}

}  // namespace

bool developerToolsSwitchIsOn() { return developerToolsEnabled(); }

std::optional<QString> extractCLIError(const QString& output) {
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    // Colours must go before the lines are tested, since a sequence ahead of the word would hide
    // it from startsWith.
    const QString plain = QString(output).remove(colour);
    // The pair \r\n stands first in the pattern so that it counts as one break; a lone \r also
    // starts a new line.
    for (const QString& line : plain.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
        const QString trimmed = line.trimmed();
        // "  ERROR  No such site." yields "No such site."; a bare "ERROR" yields an empty text,
        // which still counts as an error found.
        if (trimmed.startsWith(QLatin1String("ERROR"))) return trimmed.mid(5).trimmed();
    }
    return std::nullopt;
}

namespace {

// Strips spaces and tabs only, unlike trimmed, which also takes line breaks.
QString spaceTrimmed(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

// An absolute path stays as written; a relative one is taken against the folder, "." and ".." removed.
QString resolvedAgainst(const QString& folder, const QString& path) {
    if (path.startsWith(u'/')) return path;
    // "/w/app" with "../main/.git/worktrees/app" gives "/w/main/.git/worktrees/app". The cleaning
    // works on the text and does not follow symbolic links.
    return QDir::cleanPath(folder + u'/' + path);
}

}  // namespace

// A linked worktree or a submodule has a .git file in place of the directory. The path it names is
// returned without checking that it exists.
std::optional<QString> resolveGitDirectory(const QString& folder) {
    const QString dotGit = QDir(folder).filePath(QStringLiteral(".git"));
    const QFileInfo info(dotGit);
    if (!info.exists()) return std::nullopt;
    if (info.isDir()) return dotGit;
    const std::optional<QString> text = readSmallFile(dotGit);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (!trimmed.startsWith(QLatin1String("gitdir:"))) return std::nullopt;
    const QString target = spaceTrimmed(trimmed.mid(7));
    if (target.isEmpty()) return std::nullopt;
    return resolvedAgainst(folder, target);
}

// For "/w/main/.git/worktrees/app" a commondir of "../.." gives "/w/main/.git". An ordinary
// repository has no such file and is its own common directory.
QString commonGitDirectory(const QString& gitDirectory) {
    const std::optional<QString> text = readSmallFile(QDir(gitDirectory).filePath(QStringLiteral("commondir")));
    if (!text || text->trimmed().isEmpty()) return gitDirectory;
    return resolvedAgainst(gitDirectory, text->trimmed());
}

bool gitRepositoryHasCommits(const QString& folder) {
    const std::optional<QString> gitDir = resolveGitDirectory(folder);
    if (!gitDir) return false;
    const std::optional<QString> head = readSmallFile(QDir(*gitDir).filePath(QStringLiteral("HEAD")));
    if (!head) return false;
    const QString headLine = head->trimmed();
    // A detached HEAD names its commit itself.
    if (!headLine.startsWith(QLatin1String("ref: "))) return !headLine.isEmpty();
    const QString ref = spaceTrimmed(headLine.mid(5));
    // A worktree's refs live in the common directory of the main repository.
    const QString common = commonGitDirectory(*gitDir);
    // A reftable cannot be read without git; a repository that has one has been written to.
    if (QFileInfo::exists(QDir(common).filePath(QStringLiteral("reftable")))) return true;
    // The empty check matters: an empty ref would name the common directory itself, which exists.
    if (!ref.isEmpty() && QFileInfo::exists(QDir(common).filePath(ref))) return true;
    QFile packed(QDir(common).filePath(QStringLiteral("packed-refs")));
    if (!packed.open(QIODevice::ReadOnly)) return false;
    // A packed line is a commit hash, a space and the full ref name. Including the space makes the
    // whole name match, not just its tail.
    const QByteArray ending = ' ' + ref.toUtf8();
    while (!packed.atEnd()) {
        QByteArray line = packed.readLine();
        if (line.endsWith('\n')) line.chop(1);
        if (!line.isEmpty() && line.endsWith(ending)) return true;
    }
    return false;
}

// The ref is not checked for existence, so a new repository without commits still reports its
// branch. "refs/heads/feature/x" gives "feature/x".
std::optional<QString> currentGitBranch(const QString& folder) {
    const std::optional<QString> gitDir = resolveGitDirectory(folder);
    if (!gitDir) return std::nullopt;
    const std::optional<QString> head = readSmallFile(QDir(*gitDir).filePath(QStringLiteral("HEAD")));
    if (!head) return std::nullopt;
    const QString headLine = head->trimmed();
    if (headLine.startsWith(QLatin1String("ref: "))) {
        QString branch = spaceTrimmed(headLine.mid(5));
        if (branch.startsWith(QLatin1String("refs/heads/"))) branch.remove(0, 11);
        if (branch.isEmpty()) return std::nullopt;
        return branch;
    }
    if (headLine.isEmpty()) return std::nullopt;
    return headLine.left(7);
}

}  // namespace plix
