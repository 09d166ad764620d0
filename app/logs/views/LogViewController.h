#pragma once
// The controller of the Logs window: hosts the log viewer's root view on the shared model, feeds the toolbar's
// search field into the model, gives the window the keys j (next entry), k (previous), e (next error) and
// / (search), and tears the watching and the key monitor down when the window closes.
#include <QObject>
#include <QPointer>

class QLineEdit;

namespace plix {

class LogViewerView;
class LogViewerViewModel;
class ShellWindow;
class StudioPromptHost;

class LogViewController : public QObject {
    Q_OBJECT
public:
    // The view's "Fix with AI" goes to the prompt host; none in a process without a Studio host.
    LogViewController(ShellWindow& window, LogViewerViewModel& viewModel, StudioPromptHost* promptHost);
    ~LogViewController() override;

    // The root view; the window is kept at least 1000 × 800.
    LogViewerView* view() const { return view_; }
    LogViewerViewModel& viewModel() const { return viewModel_; }
    bool hasKeyMonitor() const { return keyMonitor_; }

    // The toolbar's search field changed.
    void controlTextDidChange(QObject* sender);
    void installKeyMonitor();
    void removeKeyMonitor();
    // Next turn of the main loop, once the table has taken the new selection.
    void scrollSelectionIntoView();

signals:
    // The scrolling block ran (whether or not it found something to scroll).
    void selectionScrolled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowWillClose(QObject* window);
    // True when the key was taken.
    bool handleKeyDown(QObject* receiver, QEvent* event);
    // The "/" key: its window forward, with its toolbar's search field focused and selected.
    void focusSearch();

    LogViewerViewModel& viewModel_;
    QPointer<ShellWindow> window_;
    LogViewerView* view_;
    bool keyMonitor_ = false;
};

}  // namespace plix
