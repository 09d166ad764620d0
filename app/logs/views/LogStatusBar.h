#pragma once
// The status line under the log table (how many entries of how many, live or not, a further page loading) and
// the buttons the Logs window's toolbar carries: show or hide the sidebar, refresh the sites, and the log text's
// smaller and larger font size (with Ctrl+- and Ctrl++ in the window).
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QProgressBar;

namespace plix {

class LogViewerViewModel;

// "230 of 1200 entries", "12 results across 3 files", "newest 100 of 400 entries across 2 files", with
// " · 31 unique" and " · 5 hidden" after it when grouping folds or exclusions hide loaded entries.
QString statusSummary(const LogViewerViewModel& model);

class LogStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit LogStatusBar(LogViewerViewModel& viewModel, QWidget* parent = nullptr);
    // The green dot and "Live", shown while the model follows the file.
    QWidget* liveMark() const { return live_; }
    QLabel* summary() const { return summary_; }
    QProgressBar* spinner() const { return spinner_; }

private:
    void refresh();
    LogViewerViewModel& viewModel_;
    QWidget* live_;
    QLabel* summary_;
    QProgressBar* spinner_;
};

class LogViewerToolbarView : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerToolbarView(LogViewerViewModel& viewModel, QWidget* parent = nullptr);
    QAbstractButton* sidebarButton() const { return sidebar_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QAbstractButton* smallerFontButton() const { return smaller_; }
    QAbstractButton* largerFontButton() const { return larger_; }

    // Shows or hides the sidebar of the Logs window that is active; nothing without an active window or when
    // that window is no Logs window.
    static void toggleSidebarOfActiveWindow();

protected:
    // Each time the buttons come on screen the sites are listed again, so opening the window fills its sidebar; and
    // each time their window becomes the active one again (Logs chosen while it is open, a click back into it), so
    // that a site whose first log came meanwhile is listed without Refresh.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    LogViewerViewModel& viewModel_;
    QAbstractButton* sidebar_;
    QAbstractButton* refresh_;
    QAbstractButton* smaller_;
    QAbstractButton* larger_;
};

// One step smaller, never below 10 points.
int smallerLogFontSize(int size);

}  // namespace plix
