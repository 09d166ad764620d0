#pragma once
// The inspector's "Dev server" row of an app-server site: the state of its app with the start phase, the command
// Plix runs, the failure line, Start, Stop and Restart, and a popover with the output. The status object behind
// it re-reads the manager's session after its change notifications, at most every 250 ms.
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "app/sites/drivers/AppServerSite.h"
#include "app/studio/appservers/DevProcessSession.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QHBoxLayout;

namespace plix {

class AppServerManager;

// Main thread.
class AppServerSiteStatus : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds throttle{250};

    // The manager is the shared one unless given; the site is looked up once, here.
    explicit AppServerSiteStatus(const QString& site, AppServerManager* manager = nullptr, QObject* parent = nullptr);

    const QString site;
    const std::optional<AppServerSite> appServerSite;
    const std::optional<QString>& command() const { return command_; }
    const std::optional<DevProcessSession::Snapshot>& snapshot() const { return snapshot_; }
    // The last output line of a failed start.
    std::optional<QString> failureLine() const;
    // Reads the manager's session (none is made) and its snapshot.
    void refresh();
    int refreshCount() const { return refreshes_; }

    enum class Action { start, stop, restart };
    // Off the main thread; the result is not waited for.
    void perform(Action action);

    // The command shown for a site: the project file's as written, else what the driver runs.
    static std::optional<QString> displayedCommand(const AppServerSite& site);

signals:
    void commandChanged();
    void snapshotChanged();

private:
    void noticeChange();
    AppServerManager& manager() const;

    AppServerManager* manager_;
    std::optional<QString> command_;
    std::optional<DevProcessSession::Snapshot> snapshot_;
    QTimer throttleTimer_;
    bool pending_ = false;
    int refreshes_ = 0;
};

// The output popover's pane: 520 × 320, monospaced, following new output to the bottom.
class AppServerOutputView : public QFrame {
    Q_OBJECT
public:
    explicit AppServerOutputView(AppServerSiteStatus& status, QWidget* parent = nullptr);
    QPlainTextEdit* text() const { return text_; }

private:
    void update();
    AppServerSiteStatus& status_;
    QPlainTextEdit* text_;
    std::optional<QString> lastLine_;
};

class AppServerInspectorRow : public QWidget {
    Q_OBJECT
public:
    explicit AppServerInspectorRow(const QString& site, AppServerManager* manager = nullptr, QWidget* parent = nullptr);

    AppServerSiteStatus& status() { return *status_; }
    bool showsOutput() const { return popover_ && popover_->isVisible(); }
    void setShowsOutput(bool on);
    QString stateText() const;
    QLabel* commandLabel() const { return command_; }
    QLabel* failureLabel() const { return failure_; }
    // The buttons shown now, by name, in order.
    QStringList buttonNames() const;
    QToolButton* button(const QString& name) const;
    AppServerOutputView* popover() const { return popover_; }

private:
    void updateState();
    void updateCommand();
    QToolButton* addButton(const QString& name, const QString& symbol);

    AppServerSiteStatus* status_;
    QWidget* indicator_;
    QLabel* stateLabel_;
    QHBoxLayout* buttons_;
    QList<QToolButton*> shown_;
    QLabel* command_;
    QLabel* failure_;
    QPointer<AppServerOutputView> popover_;
};

}  // namespace plix
