#pragma once
// The application's top-level windows as the shell opens them: each made on first use with its size, identifier
// and frame name, kept for the rest of the process (closing hides it, and the application's own windows give back
// their surface; the Mail and Insights windows live in a process of their own, which ends a while after they
// closed), brought forward on later requests.
// A window's content comes from a factory its subsystem gives; a window cannot be made without one.
#include <QMainWindow>
#include <QSize>
#include <QString>

#include "app/base/RequiredFunction.h"

namespace platform {
class UserDefaults;
}

namespace plix {

struct WindowSpec {
    QString title;
    QString identifier;  // also the object name the tests find the window by
    QString autosaveName;  // empty: the frame is not kept
    QSize contentSize;
    QSize minimumSize;  // empty: none
    bool closable = true;  // false: a close request of the window manager is ignored, and so is a minimise
};

namespace windowSpecs {
WindowSpec applications();
WindowSpec dumps();
WindowSpec mails();
WindowSpec logs();
WindowSpec onboarding();
WindowSpec settings();
}  // namespace windowSpecs

// A window whose frame is kept in the user defaults under its autosave name when it closes or moves.
class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    using ContentFactory = plix::RequiredFunction<QWidget*(ShellWindow& window)>;

    ShellWindow(WindowSpec spec, platform::UserDefaults& defaults, const ContentFactory& content);

    const WindowSpec& spec() const { return spec_; }
    // The user defaults key of a window's frame.
    static QString frameKey(const QString& autosaveName);
    // Restores the saved frame; false when there was none.
    bool restoreFrame();
    void saveFrame();
    // Fitted to the screen's free area where it is larger (a fixed size too, which stays fixed), then centred on it.
    void centre();
    // Shows, raises and activates.
    void bringForward();
    // Brought forward when activate, else only shown if hidden.
    void present(bool activate);
    // A hidden window gives back its native window and the pixels drawn for it (its size in pixels, kept by the
    // display server's shared memory); its widgets stay, and the next show makes the surface anew.
    void releaseSurface();

signals:
    void willClose(plix::ShellWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    WindowSpec spec_;
    platform::UserDefaults& defaults_;
    bool fitting_ = false;
};

}  // namespace plix
