#pragma once
// The pane under the log table: the selected entry's level, time and title, where it was raised, its stack trace
// with vendor runs folded, its context values and its raw text, with copy buttons and "Fix with AI".
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/logs/LogRecords.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace plix {

class ContextRow;
class LogOriginRow;
class LogViewerViewModel;
class StackTraceView;
class StudioPromptHost;

// request_id, X-Request-Id, traceId, correlation-id, job_id, batchId, session_id and the like: keys whose value
// is worth searching the whole site for.
bool isSearchableContextKey(const QString& key);

class LogEntryDetailView : public QWidget {
    Q_OBJECT
public:
    // Runs the work once after the delay, on the main thread; the copy confirmations are lowered through it.
    using Scheduler = std::function<void(int milliseconds, std::function<void()> work)>;
    static constexpr int copiedMs = 1500;

    // "Fix with AI" hands the entry to the prompt host; none in a process without a Studio host.
    LogEntryDetailView(LogViewerViewModel& viewModel, double fontSize, StudioPromptHost* promptHost,
                       QWidget* parent = nullptr);

    void setFontSize(double fontSize);
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    bool justCopied() const { return justCopied_; }
    bool justCopiedMarkdown() const { return justCopiedMarkdown_; }

    QLabel* placeholder() const { return placeholder_; }
    QAbstractButton* copyButton() const { return copy_; }
    QAbstractButton* markdownButton() const { return markdown_; }
    // Only while the Studio can take the entry.
    QAbstractButton* fixButton() const { return fix_; }
    QLabel* dateLabel() const { return date_; }
    // The sections of the shown entry; none while nothing is selected or the entry lacks them.
    QLabel* title() const { return title_; }
    LogOriginRow* origin() const { return origin_; }
    StackTraceView* trace() const { return trace_; }
    QList<ContextRow*> contextRows() const { return contextRows_; }
    QStringList contextKeys() const { return contextKeys_; }
    QAbstractButton* rawToggle() const { return rawToggle_; }
    QLabel* rawText() const { return rawText_; }

private:
    void refresh();
    void rebuildSections(const LogEntry& entry);
    void updateButtons();
    void copied(bool markdown);
    void searchForContextValue(const QString& value);

    LogViewerViewModel& viewModel_;
    StudioPromptHost* const promptHost_;
    double fontSize_;
    bool justCopied_ = false;
    bool justCopiedMarkdown_ = false;
    Scheduler scheduler_;

    QLabel* placeholder_;
    QWidget* entryPane_;
    QWidget* badge_;
    QLabel* date_;
    QAbstractButton* copy_;
    QAbstractButton* markdown_;
    QAbstractButton* fix_;
    QScrollArea* scroll_;
    QWidget* sections_ = nullptr;
    QLabel* title_ = nullptr;
    LogOriginRow* origin_ = nullptr;
    StackTraceView* trace_ = nullptr;
    QList<ContextRow*> contextRows_;
    QStringList contextKeys_;
    QAbstractButton* rawToggle_ = nullptr;
    QLabel* rawText_ = nullptr;

    // What the sections show, so that a publish that changed nothing of it keeps folds and disclosures as they are.
    std::optional<LogEntry> shownEntry_;
    QString shownSite_;
    std::optional<QString> lastEntryId_;
};

}  // namespace plix
