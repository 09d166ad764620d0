#pragma once
// The popover through which the user starts, watches and stops the sharing of one site. It holds no state of its
// own: what it shows comes from the controller's phase, dashboard URL and site, rebuilt on every change.
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plix {

class RavlinShareController;

class RavlinSharePopover : public QWidget {
    Q_OBJECT
public:
    RavlinSharePopover(RavlinShareController& controller, std::function<void()> dismiss, QWidget* parent = nullptr);
    // The public URL shown, empty while not shared.
    QString shownURL() const;
    // Closes the popover, then shows the sharing settings on a later turn.
    void openRavlinSettings();

private:
    void rebuild();
    void addHeader(const QString& title, const QString& subtitle);
    RavlinShareController& controller_;
    std::function<void()> dismiss_;
    QVBoxLayout* column_;
};

}  // namespace plix
