#pragma once
// The one model behind the log window: the sites with logs, the selected site's log files, the filters, the
// loaded entries with their paging and the selected entry. Every reader command runs on the model's serial queue;
// the replies are applied on the main thread, those of superseded loads dropped by their generation. A reader that
// fails (no PHP, no valid JSON) leaves the state as it was and sets `errorMessage` to the cause.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/logs/LogFolderWatch.h"
#include "app/logs/LogRecords.h"
#include "app/sites/TessikSite.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

struct LogLoad;
struct LogEntriesReply;

// A message without the JSON context appended to it: what rows, detail and export show and compare.
QString displayMessage(const QString& message);
// The rows of the entry list: hidden messages left out and, with grouping, repeats of a level and shown message
// folded into their first (newest) entry with the count and the oldest date and time.
QList<LogRow> makeLogRows(const QList<LogEntry>& entries, const QStringList& excludePatterns, bool groupDuplicates);

class LogViewerViewModel : public QObject {
    Q_OBJECT

public:
    using Sites = QList<std::shared_ptr<TessikSite>>;
    static constexpr int perPage = 100;
    static constexpr int searchDebounceMs = 250;
    static constexpr int pollingIntervalMs = 5000;
    static constexpr const char* groupDuplicatesKey = "logs_group_duplicates";
    static constexpr const char* excludePatternsKey = "logs_exclude_patterns";

    static LogViewerViewModel& shared();
    explicit LogViewerViewModel(QObject* parent = nullptr);
    ~LogViewerViewModel() override;

    // The watcher of the selected file's folder; without one the model polls every 5 s.
    void setFolderWatchFactory(LogFolderWatchFactory factory) { watchFactory_ = std::move(factory); }

    // Published fields, read and written on the main thread.
    const Sites& sites() const { return sites_; }
    const QString& siteFilter() const { return siteFilter_; }
    void setSiteFilter(const QString& filter);
    const QString& selectedSite() const { return selectedSite_; }
    void setSelectedSite(const QString& path);
    const QStringList& excludePatterns() const { return excludePatterns_; }
    void setExcludePatterns(const QStringList& patterns);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const QSet<QString>& selectedLevels() const { return selectedLevels_; }
    void setSelectedLevels(const QSet<QString>& levels);
    const QList<LevelCount>& levelCounts() const { return levelCounts_; }
    bool groupDuplicates() const { return groupDuplicates_; }
    void setGroupDuplicates(bool on);
    bool timelineMode() const { return timelineMode_; }
    void setTimelineMode(bool on);
    const QList<LogEntry>& fetchedLogs() const { return fetchedLogs_; }
    const QList<LogFile>& logFiles() const { return logFiles_; }
    int total() const { return total_; }
    bool hasNextPage() const { return hasNextPage_; }
    bool isLoadingEntries() const { return isLoadingEntries_; }
    bool isLoadingMore() const { return isLoadingMore_; }
    bool isFollowing() const { return isFollowing_; }
    const std::optional<LogEntry>& selectedLogEntry() const { return selectedLogEntry_; }
    const std::optional<QString>& selectedLogEntryId() const { return selectedLogEntryId_; }
    void setSelectedLogEntryId(const std::optional<QString>& id);
    const std::optional<LogFile>& selectedLogFile() const { return selectedLogFile_; }
    void setSelectedLogFile(const std::optional<LogFile>& file);
    // Why the last reader command gave nothing usable; empty once a reply was applied again.
    const QString& errorMessage() const { return errorMessage_; }

    int page() const { return page_; }
    int fetchGeneration() const { return fetchGeneration_; }
    bool isWatching() const { return folderWatcher_ != nullptr; }
    bool isPolling() const { return pollingTimer_ != nullptr; }

    // Sites, files, watching.
    void loadSites();
    void refresh();
    void fetchLogFiles(const QString& sitePath, std::function<void()> completion = {});
    void startPolling();
    void stopPolling();
    void handleFolderChange(const QStringList& changedPaths, const QString& watchedFilePath);
    bool logFileShrank(const QString& path) const;
    void deleteLogFile(const LogFile& file);
    void addExcludePattern(const QString& pattern);
    void removeExcludePattern(const QString& pattern);
    void saveExcludePatterns();
    static QStringList loadExcludePatterns(const QString& sitePath);

    // Entries.
    void reloadEntries(bool selectFirst, bool clear);
    void loadEntries(int page, int generation, bool append, bool selectFirst);
    void loadMoreIfNeeded(const QString& entryId);
    void scheduleReload();
    void clearEntries();

    // Rows and navigation.
    QList<LogRow> rows() const;
    int hiddenEntryCount() const;
    void selectAdjacentEntry(int offset);
    void selectNextError();

    // Waits until the reader commands started so far have run (for callers that must see their replies).
    void drainFetchQueue() { fetchQueue_.drain(); }

signals:
    // After any published field changed.
    void changed();

private:
    void publish() { emit changed(); }
    void setError(const QString& error);
    void applyFileList(const QString& sitePath, const QList<LogFile>& files, const std::function<void()>& completion);
    void applyEntries(const LogLoad& load, const LogEntriesReply& reply);
    void applyMergedEntries(const LogLoad& load, const LogEntriesReply& reply);
    void applySelection(bool selectFirst);
    void failLoad(int generation, const QString& error);
    static QVariantMap storedPatterns();

    QTimer* debounceTimer_ = nullptr;
    QTimer* pollingTimer_ = nullptr;
    std::unique_ptr<LogFolderWatch> folderWatcher_;
    LogFolderWatchFactory watchFactory_;
    platform::dispatch::SerialQueue fetchQueue_{QStringLiteral("de.tarvimox.plix.log-viewer")};
    int fetchGeneration_ = 0;
    int page_ = 1;

    Sites sites_;
    QString siteFilter_;
    QString selectedSite_;
    QStringList excludePatterns_;
    QString searchText_;
    QSet<QString> selectedLevels_;
    QList<LevelCount> levelCounts_;
    bool groupDuplicates_ = true;
    bool timelineMode_ = false;
    QList<LogEntry> fetchedLogs_;
    QList<LogFile> logFiles_;
    int total_ = 0;
    bool hasNextPage_ = false;
    bool isLoadingEntries_ = false;
    bool isLoadingMore_ = false;
    bool isFollowing_ = true;
    std::optional<LogEntry> selectedLogEntry_;
    std::optional<QString> selectedLogEntryId_;
    std::optional<LogFile> selectedLogFile_;
    QString errorMessage_;
};

}  // namespace plix
