#pragma once
// System-wide keyboard shortcuts that act while any application is in front. The user records a combination per
// name; the combinations live in the user defaults, and nothing acts before one is recorded. On an X display the
// keys are grabbed on the root window; in a Wayland session the desktop portal's global shortcuts take them (the
// desktop has the last word on the trigger there). Main thread.
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace platform::shortcuts {

enum class Facility { x11, portal, none };

// Where the events come from; made by GlobalShortcuts for the session, or handed in.
class ShortcutBackend {
public:
    virtual ~ShortcutBackend() = default;
    virtual Facility facility() const = 0;
    // Replaces every binding with these; names missing from the map act no more.
    virtual void bind(const QHash<QString, QKeySequence>& shortcuts) = 0;
    // Set by GlobalShortcuts: the combination of the name was released.
    std::function<void(const QString& name)> released;
};

class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    // The backend for this session: the portal in a Wayland session, the X11 grab with a display, else none.
    explicit GlobalShortcuts(UserDefaults& defaults);
    // With a backend of the caller's; none offers no facility.
    GlobalShortcuts(UserDefaults& defaults, std::unique_ptr<ShortcutBackend> backend);
    ~GlobalShortcuts() override;
    static GlobalShortcuts& shared();

    // The defaults key of a name's combination (its portable text, "Ctrl+Alt+D").
    static QString defaultsKey(const QString& name);

    Facility facility() const;
    // Runs the handler when the name's recorded combination is released; names are bound in the order given.
    void onKeyUp(const QString& name, std::function<void()> handler);
    std::optional<QKeySequence> shortcut(const QString& name) const;
    // Records the combination of one key with modifiers, or with an empty sequence forgets it. A combination
    // without Ctrl, Alt or Super (a function key aside) would take keys from typing and is refused: false.
    bool setShortcut(const QString& name, const QKeySequence& sequence);
    static bool isAcceptable(const QKeySequence& sequence);

signals:
    void shortcutChanged(const QString& name);

private:
    void rebind();
    void bindNow();

    UserDefaults& defaults_;
    std::unique_ptr<ShortcutBackend> backend_;
    QStringList names_;
    QHash<QString, std::function<void()>> handlers_;
    bool rebindQueued_ = false;
};

// The session's backends, for GlobalShortcuts and tests. The X11 one connects to the display named (or $DISPLAY);
// none when it cannot.
std::unique_ptr<ShortcutBackend> makeX11Backend(const QString& display = {});
std::unique_ptr<ShortcutBackend> makePortalBackend();

// The trigger text of the portal's shortcut descriptions: "CTRL+ALT+d".
QString portalTrigger(const QKeySequence& sequence);

}  // namespace platform::shortcuts
