#pragma once
// Discarding changes of a project's repository with git, and the count of commits its upstream lacks. Blocking:
// run off the orchestrator's queue. Every path stays inside the repository: refused when it names a parent, the
// root, or passes through a symbolic link; a link is removed itself, never what it points to.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

// Commits of HEAD that its upstream lacks; none when git cannot tell (no upstream, for one).
std::optional<qint64> unpushedCommitCount(const QString& repository);
// The path as given (a file's name may begin or end with a space or "~"), none when it is blank, absolute or has a
// ".." component.
std::optional<QString> safeRelativePath(const QString& path);
// A file's name as git and the file system have it (any bytes, NUL aside: it need not be UTF-8), and as the user
// was shown it.
struct ChangedPath {
    QByteArray name;
    QString shown;
};
// Each path back to HEAD, or gone when HEAD lacks it; the first error stops (what came before stays discarded). A
// path that names nothing, or whose changes git still lists afterwards, is an error: nothing was discarded there.
// A name with a NUL is refused as well.
std::optional<QString> discardChangedPaths(const QList<ChangedPath>& paths, const QString& repository);
// The same for names given as text, which are their UTF-8 bytes.
std::optional<QString> discardPaths(const QStringList& paths, const QString& repository);
// Tracked files back to HEAD, every untracked file that is not ignored deleted.
std::optional<QString> discardAllChanges(const QString& repository);
// Removes what lies at the relative path (a folder with its contents); nothing there is no error.
std::optional<QString> deleteUntrackedFile(const QString& relativePath, const QString& repository);

}  // namespace plix
