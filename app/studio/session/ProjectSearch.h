#pragma once
// The Studio's project-wide find and file list. Both walk the project folder without following symbolic links to
// folders and skip the dependency, build and cache folders every Studio walk skips. The search matches line by
// line with columns in UTF-16 code units (the widget's editor counts them so) and ranks files named like the
// query and the application's own source first. Blocking: run off the orchestrator's queue.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <mutex>

#include "app/studio/host/DevtoolsFileWatcher.h"

namespace plix {

// Shared by one search and the session that started it; a cancelled search stops within one folder entry, or
// within a few hundred lines of a large file.
class DevtoolsSearchToken {
public:
    virtual ~DevtoolsSearchToken() = default;
    void cancel() {
        std::lock_guard guard(lock);
        cancelled = true;
    }
    virtual bool isCancelled() const {
        std::lock_guard guard(lock);
        return cancelled;
    }

private:
    mutable std::mutex lock;
    bool cancelled = false;
};

struct DevtoolsSearchMatch {
    QString path;  // relative to the project root, "/" separators
    int line = 0;  // from 1
    int column = 0;  // 1-based, within preview, UTF-16 units
    int length = 0;
    QString preview;
    bool operator==(const DevtoolsSearchMatch&) const = default;
};

struct DevtoolsSearchOptions {
    QString query;
    bool isRegex = false;
    bool caseSensitive = false;
    bool wholeWord = false;
    QString include;  // comma-separated globs
    int maxResults = 2000;
};

struct DevtoolsSearchResult {
    QList<DevtoolsSearchMatch> matches;
    bool truncated = false;
};

namespace projectsearch {
inline constexpr qint64 maximumFileSize = 2 * 1024 * 1024;
inline constexpr int maximumFiles = 25000;
inline constexpr int matchesPerLine = 20;
inline constexpr int previewLength = 240;
inline constexpr int previewLead = 40;
// The backtracking (and, without the JIT, the recursion) one match may spend before the pattern is given up.
inline constexpr int matchLimit = 1000000;
// The file list stops here; a list cut short is logged.
inline constexpr int maximumListedFiles = 100000;
}  // namespace projectsearch

// The error is the text the widget shows.
std::expected<DevtoolsSearchResult, QString> searchProjectFiles(const QString& root,
                                                                const QSet<QString>& ignoredDirectoryNames,
                                                                const QSet<QString>& ignoredFileNames,
                                                                const DevtoolsSearchOptions& options,
                                                                const DevtoolsSearchToken& token);
QString globToRegularExpression(const QString& glob);
struct MatchPreview {
    QString text;
    int column = 0;
    bool operator==(const MatchPreview&) const = default;
};
MatchPreview matchPreview(const QString& line, qsizetype location);
QList<DevtoolsSearchMatch> sortSearchMatches(QList<DevtoolsSearchMatch> matches, const DevtoolsSearchOptions& options);

struct ProjectFileList {
    QStringList files;  // relative to the project root, in walk order
    bool capped = false;
};
// Every file below the folder but those of the ignored folders and names; at most maximumListedFiles.
ProjectFileList listProjectFiles(const QString& folder, int limit = projectsearch::maximumListedFiles);

}  // namespace plix
