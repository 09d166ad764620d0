/*
 * Holds the log viewer's state and keeps it in step with the log files on disk. Choosing a site
 * loads its file list, which selects a file, loads its entries and starts watching its folder.
 * Reader calls run on fetchQueue_ with captured copies, and their replies return through
 * mainAsync, where the state is changed. Each reload raises fetchGeneration_, and an entry reply
 * from an older generation is dropped. A changed search text, level set or timeline mode starts
 * again at page 1.
 */
#include "app/logs/LogViewerViewModel.h"

#include <utility>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/logs/LogFolderWatcher.h"
#include "app/logs/LogReader.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/defaults/UserDefaults.h"
#include "app/logs/Logging.h"

namespace plix {

using platform::UserDefaults;
using platform::dispatch::mainAsync;

// What a load captured when it was started: replies are applied against it, not against the model's state then.
struct LogLoad {
    int generation = 0;
    // Stays empty when the load goes across files, as no single file is asked for then.
    QString fileId;
    int page = 1;
    QString query;
    QString levels;
    bool append = false;
    bool selectFirst = false;
};

namespace {}  // namespace

namespace {
LogViewerViewModel* sharedModel = nullptr;
// Runs from both the quit signal and the post routine. Clearing the pointer first makes the second
// run delete null, which does nothing.
void endSharedModel() { delete std::exchange(sharedModel, nullptr); }
}  // namespace

LogViewerViewModel& LogViewerViewModel::shared() {
    if (!sharedModel) {
        sharedModel = new LogViewerViewModel;
        // Ended with the event loop: as a child of the application object, deleted while that is being destroyed,
        // the reader queue's thread no longer hears its quit and the quit waits for ever. Without an event loop's
        // end it goes at the start of the application object's destruction, never as late as the process exit,
        // where its thread would still run while static objects are destroyed.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                         endSharedModel);
        qAddPostRoutine(endSharedModel);
    }
    return *sharedModel;
}

LogViewerViewModel::LogViewerViewModel(QObject* parent) : QObject(parent), watchFactory_(LogFolderWatcher::factory()) {
    QVariant stored = UserDefaults::standard().object(QString::fromLatin1(groupDuplicatesKey));
    // A missing setting or one of another type counts as on; only a stored boolean can turn
    // grouping off.
    groupDuplicates_ = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

LogViewerViewModel::~LogViewerViewModel() {
    // Polling ends before the queue is drained, so no watcher or timer is left to add loads.
    stopPolling();
    fetchQueue_.drain();
}

void LogViewerViewModel::setError(const QString& error) {
    // Repeated errors are printed each time, but the view is told only when the text changes. An
    // empty text clears the message.
    if (!error.isEmpty()) qCInfo(lcLogs).noquote() << error;
    if (errorMessage_ == error) return;
    errorMessage_ = error;
    publish();
}

void LogViewerViewModel::setSiteFilter(const QString& filter) {
    siteFilter_ = filter;
    publish();
}

void LogViewerViewModel::setSelectedSite(const QString& path) {
    bool differs = path != selectedSite_;
    // Must be set before the patterns: setExcludePatterns saves under selectedSite_, so the new
    // site's patterns would otherwise be stored for the old one.
    selectedSite_ = path;
    publish();
    if (!differs) return;
    setExcludePatterns(loadExcludePatterns(path));
    fetchLogFiles(path);
}

void LogViewerViewModel::setExcludePatterns(const QStringList& patterns) {
    excludePatterns_ = patterns;
    publish();
    saveExcludePatterns();
}

void LogViewerViewModel::setSearchText(const QString& text) {
    searchText_ = text;
    publish();
    scheduleReload();
}

void LogViewerViewModel::setSelectedLevels(const QSet<QString>& levels) {
    bool differs = levels != selectedLevels_;
    selectedLevels_ = levels;
    publish();
    // The reader does the level filtering, so a changed set needs a new fetch; what is already
    // shown stays until the reply.
    if (differs) reloadEntries(false, false);
}

void LogViewerViewModel::setGroupDuplicates(bool on) {
    // Grouping happens in rows() on the entries already fetched, so no reload is needed.
    groupDuplicates_ = on;
    publish();
    UserDefaults::standard().set(QString::fromLatin1(groupDuplicatesKey), on);
}

void LogViewerViewModel::setTimelineMode(bool on) {
    bool differs = on != timelineMode_;
    timelineMode_ = on;
    publish();
    // Timeline entries come from all listed files, so the old entries are cleared and the first
    // new one is selected.
    if (differs) reloadEntries(true, true);
}

void LogViewerViewModel::setSelectedLogFile(const std::optional<LogFile>& file) {
    std::optional<LogFile> previous = selectedLogFile_;
    selectedLogFile_ = file;
    publish();
    // A file with the same id still replaces the stored record, for instance with a new size, but
    // neither reloads entries nor restarts the watcher.
    if (!file || (previous && previous->id == file->id)) return;
    reloadEntries(true, true);
    startPolling();
}

void LogViewerViewModel::setSelectedLogEntryId(const std::optional<QString>& id) {
    bool differs = id != selectedLogEntryId_;
    selectedLogEntryId_ = id;
    publish();
    if (!differs || !id) return;
    // Copies the entry out of the fetched list, so the copy does not depend on that list when it
    // is replaced.
    auto found = std::find_if(fetchedLogs_.begin(), fetchedLogs_.end(), [&](const LogEntry& e) { return e.id == *id; });
    if (found == fetchedLogs_.end()) return;
    selectedLogEntry_ = *found;
    publish();
}

// Sites and files

void LogViewerViewModel::loadSites() {
    // The block on the queue may outlive the model. It uses the weak pointer only inside
    // mainAsync, and the model's thread is read here beforehand.
    QPointer<LogViewerViewModel> self(this);
    QThread* mainThread = thread();
    fetchQueue_.async([self, mainThread] {
        QString error;
        auto php = logReaderPhpBinary(&error);
        if (!php) {
            mainAsync([self, error] {
                if (self) self->setError(error);
            });
            return;
        }
        Sites all = TessikSiteLoader().allSites();
        Sites present;
        for (const auto& site : all) {
            if (QFileInfo::exists(site->path())) present.append(site);
        }
        // Sites with their own LocalTessikDriver.php are checked in a reader process each, the
        // rest together in one. Ten sites, two of them with that file, take three runs.
        QList<QPair<QString, QString>> together;
        QList<QPair<QString, QString>> alone;
        for (const auto& site : present) {
            QPair<QString, QString> pair{site->site(), site->path()};
            if (QFileInfo::exists(site->path() + "/LocalTessikDriver.php"))
                alone.append(pair);
            else
                together.append(pair);
        }
        QSet<QString> withLogs;
        // The runs share one error text, and a success does not clear it. A failed run only leaves
        // its own sites out; the others are still listed.
        if (!together.isEmpty()) withLogs += checkForLogs(together, *php, &error);
        for (const auto& pair : alone) withLogs += checkForLogs({pair}, *php, &error);
        Sites shown;
        for (const auto& site : present) {
            if (withLogs.contains(site->site())) shown.append(site);
        }
        std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
            return QString::localeAwareCompare(a->site().toLower(), b->site().toLower()) < 0;
        });
        for (const auto& site : shown) {
            // A QObject can be moved only from the thread it lives in, so this has to happen here,
            // before the main thread receives the sites.
            if (site->thread() == QThread::currentThread()) site->moveToThread(mainThread);
        }
        mainAsync([self, shown, error] {
            if (!self) return;
            self->sites_ = shown;
            self->publish();
            // An empty text also removes the message of an earlier failure.
            self->setError(error);
        });
    });
}

void LogViewerViewModel::refresh() {
    loadSites();
    if (selectedSite_.isEmpty()) return;
    QPointer<LogViewerViewModel> self(this);
    // Entries are reloaded after the new file list is applied, so the load uses the refreshed
    // selection. If the list cannot be read, the completion does not run and the entries stay.
    fetchLogFiles(selectedSite_, [self] {
        if (self) self->reloadEntries(false, false);
    });
}

void LogViewerViewModel::fetchLogFiles(const QString& sitePath, std::function<void()> completion) {
    QPointer<LogViewerViewModel> self(this);
    // No site means no files: the list, the selection and the entries are emptied without a reader
    // run, and the completion is not called.
    if (sitePath.isEmpty()) {
        mainAsync([self] {
            if (!self) return;
            self->logFiles_.clear();
            self->selectedLogFile_.reset();
            self->publish();
            self->clearEntries();
        });
        return;
    }
    fetchQueue_.async([self, sitePath, completion] {
        QString error;
        auto files = readLogFiles(sitePath, &error);
        mainAsync([self, sitePath, files, error, completion] {
            if (!self) return;
            if (!files) {
                // The list and the selection stay as they were; only a failure for the site still shown is told.
                if (self->selectedSite_ == sitePath) self->setError(error);
                return;
            }
            self->applyFileList(sitePath, *files, completion);
        });
    });
}

void LogViewerViewModel::applyFileList(const QString& sitePath, const QList<LogFile>& files,
                                       const std::function<void()>& completion) {
    // The user may have chosen another site while the reader ran; that site's own fetch brings its
    // list.
    if (selectedSite_ != sitePath) return;
    setError({});
    logFiles_ = files;
    publish();
    // Looks for the selected file by id, since its record may have changed. If it is gone, the
    // first file takes its place, and without files the entries are cleared.
    auto same = selectedLogFile_ ? std::find_if(files.begin(), files.end(),
                                                [&](const LogFile& f) { return f.id == selectedLogFile_->id; })
                                 : files.end();
    if (same != files.end()) {
        setSelectedLogFile(*same);
    } else if (!files.isEmpty()) {
        setSelectedLogFile(files.first());
    } else {
        selectedLogFile_.reset();
        publish();
        clearEntries();
    }
    if (completion) completion();
}

void LogViewerViewModel::stopPolling() {
    folderWatcher_.reset();
    if (pollingTimer_) {
        pollingTimer_->stop();
        pollingTimer_->deleteLater();
        // The old timer is deleted later by the event loop, but the pointer must be null now so
        // that startPolling can set a new one.
        pollingTimer_ = nullptr;
    }
}

void LogViewerViewModel::startPolling() {
    stopPolling();
    if (!selectedLogFile_) return;
    // The path is captured for the handler, which compares later changes with the file watched
    // from here on.
    QString watchedPath = selectedLogFile_->path;
    QString folder = QFileInfo(watchedPath).path();
    QPointer<LogViewerViewModel> self(this);
    std::unique_ptr<LogFolderWatch> watcher;
    if (watchFactory_) {
        watcher = watchFactory_(folder, [self, watchedPath](const QStringList& paths) {
            if (self) self->handleFolderChange(paths, watchedPath);
        });
    }
    if (watcher && watcher->start()) {
        folderWatcher_ = std::move(watcher);
        return;
    }
    // Reached when there is no factory, no watcher or a failed start. The timer then reloads page
    // 1 at a fixed interval instead.
    pollingTimer_ = new QTimer(this);
    pollingTimer_->setInterval(pollingIntervalMs);
    connect(pollingTimer_, &QTimer::timeout, this, [this] {
        // Keeps the current generation, so this refresh does not invalidate a load on its way. It
        // pauses while not following, because page 1 would replace the pages added below it.
        if (isFollowing_) loadEntries(1, fetchGeneration_, false, false);
    });
    pollingTimer_->start();
}

void LogViewerViewModel::handleFolderChange(const QStringList& changedPaths, const QString& watchedFilePath) {
    QStringList logs;
    for (const QString& path : changedPaths) {
        // Changes to other names are ignored, and a batch without a path ending in ".log" does
        // nothing.
        if (path.endsWith(QStringLiteral(".log"))) logs.append(path);
    }
    if (logs.isEmpty()) return;
    // In timeline mode a change to any log in the batch counts, since entries of all files are
    // shown; otherwise it must be the watched file.
    if (isFollowing_ && (timelineMode_ || logs.contains(watchedFilePath)))
        loadEntries(1, fetchGeneration_, false, false);
    bool outOfDate = logFiles_.isEmpty();
    for (const QString& path : logs) {
        if (outOfDate) break;
        bool listed = std::any_of(logFiles_.begin(), logFiles_.end(), [&](const LogFile& f) { return f.path == path; });
        // The file list is read again for a new, vanished or much smaller file. Plain growth
        // reloads entries but not the list.
        outOfDate = !listed || !QFileInfo::exists(path) || logFileShrank(path);
    }
    if (outOfDate) fetchLogFiles(selectedSite_);
}

bool LogViewerViewModel::logFileShrank(const QString& path) const {
    auto listed = std::find_if(logFiles_.begin(), logFiles_.end(), [&](const LogFile& f) { return f.path == path; });
    if (listed == logFiles_.end()) return false;
    QFileInfo info(path);
    if (!info.exists()) return false;
    // Converted to mebibytes to match the listed size. Listed with 4, a file of 1572864 bytes is
    // 1.5 and counts as shrunk; one of exactly 2 does not.
    float size = float(double(info.size()) / 1048576.0);
    return size < listed->size / 2;
}

void LogViewerViewModel::deleteLogFile(const LogFile& file) {
    if (!QFile::remove(file.path)) {
        qCInfo(lcLogs, "An error occurred while deleting the log file.");
        return;
    }
    // Reading the list again also moves the selection on if the deleted file was the selected one.
    fetchLogFiles(selectedSite_);
}

void LogViewerViewModel::addExcludePattern(const QString& pattern) {
    if (excludePatterns_.contains(pattern)) return;
    setExcludePatterns(excludePatterns_ + QStringList{pattern});
}

void LogViewerViewModel::removeExcludePattern(const QString& pattern) {
    QStringList rest = excludePatterns_;
    rest.removeAll(pattern);
    setExcludePatterns(rest);
}

// The stored patterns of every site; a value that is not a dictionary of string lists reads as empty.
QVariantMap LogViewerViewModel::storedPatterns() {
    QVariant stored = UserDefaults::standard().object(QString::fromLatin1(excludePatternsKey));
    if (stored.typeId() != QMetaType::QVariantMap) return {};
    QVariantMap map = stored.toMap();
    for (const QVariant& value : map) {
        // Both list types are accepted, as saveExcludePatterns stores a general list and not a
        // string list.
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) return {};
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString) return {};
        }
    }
    return map;
}

QStringList LogViewerViewModel::loadExcludePatterns(const QString& sitePath) {
    if (sitePath.isEmpty()) return {};
    // The key has no trailing slash, so both spellings of a folder find the same patterns. An
    // unknown site gives an empty list.
    return storedPatterns().value(withoutTrailingSlash(sitePath)).toStringList();
}

void LogViewerViewModel::saveExcludePatterns() {
    if (selectedSite_.isEmpty()) return;
    // The setting holds the patterns of all sites in one map, so it is read first and just this
    // site's key is changed. An empty list removes the key.
    QVariantMap map = storedPatterns();
    QString key = withoutTrailingSlash(selectedSite_);
    if (excludePatterns_.isEmpty())
        map.remove(key);
    else
        map.insert(key, QVariant(excludePatterns_).toList());
    UserDefaults::standard().set(QString::fromLatin1(excludePatternsKey), map);
}

// Entries

void LogViewerViewModel::clearEntries() {
    // Does not touch the page or the generation: a load on its way can still fill the list unless
    // the caller raises the generation.
    fetchedLogs_.clear();
    selectedLogEntryId_.reset();
    selectedLogEntry_.reset();
    levelCounts_.clear();
    total_ = 0;
    hasNextPage_ = false;
    isLoadingEntries_ = false;
    publish();
}

void LogViewerViewModel::scheduleReload() {
    if (!debounceTimer_) {
        debounceTimer_ = new QTimer(this);
        debounceTimer_->setSingleShot(true);
        debounceTimer_->setInterval(searchDebounceMs);
        connect(debounceTimer_, &QTimer::timeout, this, [this] { reloadEntries(false, false); });
    }
    // Starting a running timer sets it back, so quick typing leads to one reload, searchDebounceMs
    // after the last change.
    debounceTimer_->start();
}

void LogViewerViewModel::reloadEntries(bool selectFirst, bool clear) {
    page_ = 1;
    isFollowing_ = true;
    // From here on, replies to earlier loads no longer match and are dropped when they arrive.
    ++fetchGeneration_;
    // A further page still on its way belongs to the old generation and will be dropped: it must not hold the flag.
    isLoadingMore_ = false;
    publish();
    if (clear) clearEntries();
    if (!selectedLogFile_ && !timelineMode_) {
        clearEntries();
        return;
    }
    // The loading state is shown only when there is nothing else to show. It must come after
    // clearEntries, which switches it off.
    if (fetchedLogs_.isEmpty()) {
        isLoadingEntries_ = true;
        publish();
    }
    loadEntries(1, fetchGeneration_, false, selectFirst);
}

void LogViewerViewModel::loadEntries(int page, int generation, bool append, bool selectFirst) {
    if (selectedSite_.isEmpty()) return;
    QStringList levels(selectedLevels_.begin(), selectedLevels_.end());
    // A set has no fixed order; sorting gives the same argument for the same choice: INFO and
    // ERROR become "ERROR,INFO".
    levels.sort();
    LogLoad load{generation, {}, page, searchText_, levels.join(','), append, selectFirst};
    QString site = selectedSite_;
    QPointer<LogViewerViewModel> self(this);
    // A search covers all listed files even when one is selected. This way ignores the page
    // number, as the merged reply is made from page 1 of each file.
    if (!searchText_.isEmpty() || timelineMode_) {
        QList<LogFile> files = logFiles_;
        fetchQueue_.async([self, site, files, load] {
            QString error;
            auto reply = readLogEntriesAcrossFiles(site, files, perPage, load.query, load.levels, &error);
            mainAsync([self, load, reply, error] {
                if (!self) return;
                // The error text counts even when there is a reply, because a failed reader can
                // come back as an empty one, and applying that would wipe the entries on show.
                if (!reply || !error.isEmpty())
                    self->failLoad(load.generation, error);
                else
                    self->applyMergedEntries(load, *reply);
            });
        });
        return;
    }
    if (!selectedLogFile_) return;
    load.fileId = selectedLogFile_->id;
    fetchQueue_.async([self, site, load] {
        QString error;
        auto reply = readLogEntries(site, load.fileId, load.page, perPage, load.query, load.levels, &error);
        mainAsync([self, load, reply, error] {
            if (!self) return;
            if (!reply || !error.isEmpty())
                self->failLoad(load.generation, error);
            else
                self->applyEntries(load, *reply);
        });
    });
}

// A reader that failed keeps what is shown; the loading state ends so that no spinner waits for nothing.
void LogViewerViewModel::failLoad(int generation, const QString& error) {
    // A late failure of an outdated load must not end the loading state of the newer one.
    if (generation != fetchGeneration_) return;
    isLoadingEntries_ = false;
    isLoadingMore_ = false;
    publish();
    setError(error);
}

void LogViewerViewModel::applyEntries(const LogLoad& load, const LogEntriesReply& reply) {
    if (load.generation != fetchGeneration_) return;
    // The generation alone is not enough: the selection can be reset without a reload, and the
    // reply would then belong to no selected file.
    if (!selectedLogFile_ || selectedLogFile_->id != load.fileId) return;
    isLoadingEntries_ = false;
    // An empty first page without search or level filter means an empty log, so the figures are
    // set to zero. With a filter, the reply's total and level counts stand even if no entry
    // matched.
    if (load.page != 1 || !reply.entries.isEmpty() || !load.query.isEmpty() || !load.levels.isEmpty()) {
        total_ = reply.total;
        hasNextPage_ = reply.hasNextPage;
        levelCounts_ = reply.levelCounts;
    } else {
        total_ = 0;
        hasNextPage_ = false;
        levelCounts_.clear();
    }
    errorMessage_.clear();
    if (load.append) {
        isLoadingMore_ = false;
        // New log lines push entries onto later pages. With pages of 50 and 3 new lines, page 2
        // starts with 3 entries already shown, and their ids keep them out.
        QSet<QString> known;
        for (const LogEntry& entry : fetchedLogs_) known.insert(entry.id);
        for (const LogEntry& entry : reply.entries) {
            if (!known.contains(entry.id)) {
                fetchedLogs_.append(entry);
                known.insert(entry.id);
            }
        }
        publish();
        return;
    }
    fetchedLogs_ = reply.entries;
    publish();
    applySelection(load.selectFirst);
}

void LogViewerViewModel::applyMergedEntries(const LogLoad& load, const LogEntriesReply& reply) {
    if (load.generation != fetchGeneration_) return;
    isLoadingEntries_ = false;
    isLoadingMore_ = false;
    total_ = reply.total;
    // The merged list has no further pages, which also keeps loadMoreIfNeeded from asking for one.
    hasNextPage_ = false;
    levelCounts_ = reply.levelCounts;
    fetchedLogs_ = reply.entries;
    errorMessage_.clear();
    publish();
    applySelection(load.selectFirst);
}

void LogViewerViewModel::applySelection(bool selectFirst) {
    // An entry that is still there stays selected, even if the load asked for the first one, and
    // its copy is renewed.
    if (selectedLogEntryId_) {
        auto found = std::find_if(fetchedLogs_.begin(), fetchedLogs_.end(),
                                  [&](const LogEntry& e) { return e.id == *selectedLogEntryId_; });
        if (found != fetchedLogs_.end()) {
            selectedLogEntry_ = *found;
            publish();
            return;
        }
    }
    if (selectFirst && !fetchedLogs_.isEmpty()) setSelectedLogEntryId(fetchedLogs_.first().id);
}

void LogViewerViewModel::loadMoreIfNeeded(const QString& entryId) {
    if (!hasNextPage_ || isLoadingMore_ || isLoadingEntries_) return;
    QList<LogRow> shown = rows();
    // Loads on only when the given entry is the last visible row; under grouping that is the entry
    // the last group shows.
    if (shown.isEmpty() || shown.last().entry.id != entryId) return;
    isLoadingMore_ = true;
    // Following stops before the next page is requested, so that background refreshes do not
    // replace the longer list; reloadEntries turns it on again.
    isFollowing_ = false;
    ++page_;
    publish();
    loadEntries(page_, fetchGeneration_, true, false);
}

}  // namespace plix
