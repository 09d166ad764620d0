/*
 * Turns named key combinations kept in the user defaults into handler calls, through a backend
 * picked from the session's environment. Registering a handler or recording a combination queues a
 * rebind; on a later turn of the event loop the combinations are read back from the defaults and
 * handed to the backend as one complete map. A reported key-up returns through the backend's
 * released callback, which looks up the handler and checks the combination again before calling
 * it. The class keeps no copy of the combinations, so the defaults decide what acts.
 */
#include "platform/shortcuts/GlobalShortcuts.h"

#include "platform/defaults/UserDefaults.h"

namespace platform::shortcuts {

namespace {

class NoBackend : public ShortcutBackend {
public:
    Facility facility() const override { return Facility::none; }
    void bind(const QHash<QString, QKeySequence>&) override {}
};

std::unique_ptr<ShortcutBackend> sessionBackend() {
    // Either variable marks a Wayland session. It is tested before DISPLAY, because such a session
    // often sets DISPLAY too, for X clients.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (wayland) return makePortalBackend();
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        if (auto x11 = makeX11Backend()) return x11;
    // A display that cannot be reached ends here as well, so the constructor gets a backend in
    // every case.
    return std::make_unique<NoBackend>();
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults) : GlobalShortcuts(defaults, sessionBackend()) {}

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults, std::unique_ptr<ShortcutBackend> backend)
    : defaults_(defaults), backend_(backend ? std::move(backend) : std::make_unique<NoBackend>()) {
    backend_->released = [this](const QString& name) {
        // Only a name with a recorded combination acts, whatever the backend reports.
        if (const auto handler = handlers_.value(name); handler && shortcut(name)) handler();
    };
}

GlobalShortcuts::~GlobalShortcuts() = default;

GlobalShortcuts& GlobalShortcuts::shared() {
    // Allocated once and never deleted, so it is still there during static destruction at exit.
    static GlobalShortcuts* instance = new GlobalShortcuts(UserDefaults::standard());
    return *instance;
}

QString GlobalShortcuts::defaultsKey(const QString& name) { return QStringLiteral("global_shortcut_") + name; }

Facility GlobalShortcuts::facility() const { return backend_->facility(); }

void GlobalShortcuts::onKeyUp(const QString& name, std::function<void()> handler) {
    if (!names_.contains(name)) names_ << name;
    handlers_.insert(name, std::move(handler));
    rebind();
}

std::optional<QKeySequence> GlobalShortcuts::shortcut(const QString& name) const {
    const auto text = defaults_.string(defaultsKey(name));
    if (!text) return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(*text, QKeySequence::PortableText);
    if (!isAcceptable(sequence)) return std::nullopt;
    return sequence;
}

bool GlobalShortcuts::isAcceptable(const QKeySequence& sequence) {
    // "Ctrl+A, Ctrl+B" counts two and is refused; an empty sequence counts zero, so sequence[0] is
    // read only when it exists.
    if (sequence.count() != 1) return false;
    const QKeyCombination combination = sequence[0];
    const Qt::Key key = combination.key();
    if (key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift ||
        key == Qt::Key_Meta)
        return false;
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // Shift alone is not enough: Shift+D fails here, while Shift+F12 passes as a function key.
    return functionKey ||
           (combination.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool GlobalShortcuts::setShortcut(const QString& name, const QKeySequence& sequence) {
    if (sequence.isEmpty()) {
        defaults_.remove(defaultsKey(name));
    } else {
        // Returns before anything is written, so the combination recorded earlier stays and no
        // signal goes out.
        if (!isAcceptable(sequence)) return false;
        defaults_.set(defaultsKey(name), sequence.toString(QKeySequence::PortableText));
    }
    rebind();
    emit shortcutChanged(name);
    return true;
}

void GlobalShortcuts::rebind() {
    // Registrations come in a row at launch: one binding for all of them, on the next turn.
    if (rebindQueued_) return;
    rebindQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before binding, so a change made while bindNow runs queues another turn.
            rebindQueued_ = false;
            bindNow();
        },
        Qt::QueuedConnection);
}

void GlobalShortcuts::bindNow() {
    // Names without an acceptable combination are left out, which makes the backend drop them,
    // since bind replaces the whole set.
    QHash<QString, QKeySequence> bound;
    for (const QString& name : names_)
        if (const auto sequence = shortcut(name)) bound.insert(name, *sequence);
    backend_->bind(bound);
}

QString portalTrigger(const QKeySequence& sequence) {
    if (sequence.isEmpty()) return {};
    const QKeyCombination combination = sequence[0];
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier) parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier) parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier) parts << QStringLiteral("LOGO");
    QString key = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    // Only one-character names are lowered: D becomes d while F12 stays F12, so Ctrl+Alt+D gives
    // CTRL+ALT+d.
    if (key.size() == 1) key = key.toLower();
    parts << key;
    return parts.join(QLatin1Char('+'));
}

}  // namespace platform::shortcuts
