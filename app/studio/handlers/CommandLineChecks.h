#pragma once
// What the Studio session handlers read from the product's command-line tool and from a site's git repository.
#include <QString>

#include <optional>

namespace plix {

// The state of the developer-tools master switch.
bool developerToolsSwitchIsOn();

// The rest of the first line that begins with "ERROR" once colour sequences are removed and it is trimmed; none when
// no line does.
std::optional<QString> extractCLIError(const QString& output);

// Probes from the file system alone, without starting git.
// The folder's ".git" when it is a directory, else the path a ".git" file names after "gitdir:" (a relative one
// taken against the folder); none when neither is there.
std::optional<QString> resolveGitDirectory(const QString& folder);
// The git directory's "commondir" (relative to it), else the git directory itself.
QString commonGitDirectory(const QString& gitDirectory);
// HEAD names a commit, or a ref that exists: loose or packed in the common directory, or the repository keeps a
// reftable.
bool gitRepositoryHasCommits(const QString& folder);
// The branch of HEAD without "refs/heads/" (another symbolic ref whole), the first seven characters of a detached
// HEAD's commit, or none.
std::optional<QString> currentGitBranch(const QString& folder);

}  // namespace plix
