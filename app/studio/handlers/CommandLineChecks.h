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

// The folder's ".git" when it is a directory, else the "gitdir:" of a ".git" file (relative to the folder); none
// when neither is there.
std::optional<QString> resolveGitDirectory(const QString& folder);

// Whether HEAD names a ref that exists: loose, in a reftable folder or in packed-refs.
bool gitRepositoryHasCommits(const QString& folder);

}  // namespace plix
