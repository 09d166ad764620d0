// Global shortcuts on an X display: each combination is grabbed on the root window, once per state of the Caps
// and Num locks, over a connection of our own (so it works whatever display plugin the windows use).
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>

#include "platform/shortcuts/GlobalShortcuts.h"

namespace platform::shortcuts {

namespace {

// The modifiers a shortcut can name. Lock keys and mouse buttons in an event's state are masked
// out with it before comparing.
constexpr uint16_t relevantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// A grab matches its modifier state exactly, so each combination needs all four variants; with
// only the first, it would stop working as soon as a lock is on.
constexpr uint16_t lockModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The X key symbol of a Qt key; 0 for one without.
xcb_keysym_t keysymOf(Qt::Key key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return xcb_keysym_t('a' + (key - Qt::Key_A));
    // The function-key symbols run without a gap: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return xcb_keysym_t(0xffbe + (key - Qt::Key_F1));
    // The printable ASCII keys share their codes with the key symbols.
    if (key >= 0x20 && key <= 0x7e) return xcb_keysym_t(key);
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Tab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    default: return 0;
    }
}

uint16_t modifiersOf(Qt::KeyboardModifiers modifiers) {
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    // Alt is taken as Mod1 and Qt's Meta, the Super key, as Mod4, the usual X mapping.
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

// Holds the grabs of one private connection and turns its key events into released calls. bind
// replaces the whole set; the socket notifier, or bind itself, runs drain, which pairs a press
// with its release through down_. The connection and the symbol table are owned here and freed in
// the destructor.
class X11Backend : public ShortcutBackend {
public:
    X11Backend(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection),
          root_(root),
          symbols_(xcb_key_symbols_alloc(connection)),
          notifier_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
        // Events arrive on this connection's own socket, which Qt knows nothing of, so the event
        // loop has to be told to watch it.
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drain(); });
    }
    ~X11Backend() override {
        ungrabAll();
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    Facility facility() const override { return Facility::x11; }

    void bind(const QHash<QString, QKeySequence>& shortcuts) override {
        ungrabAll();
        for (auto it = shortcuts.begin(); it != shortcuts.end(); ++it) {
            // Reads the first key without a check, so a sequence in the map must not be empty;
            // GlobalShortcuts::bindNow passes only accepted ones.
            const QKeyCombination combination = it.value()[0];
            const xcb_keysym_t keysym = keysymOf(combination.key());
            // One symbol can sit on several key codes; the returned array ends with XCB_NO_SYMBOL
            // and has to be freed here.
            xcb_keycode_t* codes = keysym ? xcb_key_symbols_get_keycode(symbols_, keysym) : nullptr;
            if (!codes) {
                std::printf("No key on this keyboard for the shortcut %s\n", qPrintable(it.key()));
                continue;
            }
            const uint16_t modifiers = modifiersOf(combination.keyboardModifiers());
            for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
                for (const uint16_t lock : lockModifiers) {
                    // The checked form waits for the server's verdict, since a grab held by
                    // another client is refused only there. A refused variant is skipped and the
                    // others stay, so a shortcut may end up grabbed for some lock states only.
                    const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                        connection_, 1, root_, modifiers | lock, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                        std::printf("The shortcut %s is taken by another application\n", qPrintable(it.key()));
                        std::free(error);
                        continue;
                    }
                    // Only granted grabs are recorded, lock bits included, because ungrabbing must
                    // name the same modifiers.
                    grabs_.append({it.key(), *code, uint16_t(modifiers | lock)});
                }
            }
            std::free(codes);
        }
        xcb_flush(connection_);
        std::fflush(stdout);
        // Waiting for the checks may have queued events already.
        drain();
    }

private:
    struct Grab {
        QString name;
        xcb_keycode_t code;
        uint16_t modifiers;
    };

    void ungrabAll() {
        // Forgetting the held keys means that a press made before a rebind ends without a released
        // call.
        down_.clear();
        for (const Grab& grab : grabs_) xcb_ungrab_key(connection_, grab.code, root_, grab.modifiers);
        grabs_.clear();
        xcb_flush(connection_);
    }

    // The grab reports the press with the combination's modifiers; the key-up counts whatever is still held then
    // (modifiers are often let go first), so the press decides which shortcut the key's release ends.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                // Lock bits are dropped on both sides: Ctrl+Alt+D pressed with Caps Lock on
                // compares as Control and Mod1.
                const uint16_t state = press->state & relevantModifiers;
                for (const Grab& grab : grabs_)
                    if (grab.code == press->detail && (grab.modifiers & relevantModifiers) == state)
                        down_.insert(press->detail, grab.name);
            } else if (type == XCB_KEY_RELEASE) {
                const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
                // take removes the entry, so one press yields at most one call; a release without
                // a recorded press gives an empty name and is ignored.
                const QString name = down_.take(release->detail);
                if (!name.isEmpty() && released) released(name);
            }
            std::free(event);
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_key_symbols_t* symbols_;
    QSocketNotifier notifier_;
    QList<Grab> grabs_;
    QHash<xcb_keycode_t, QString> down_;
};

}  // namespace

std::unique_ptr<ShortcutBackend> makeX11Backend(const QString& display) {
    int screenNumber = 0;
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks to the screen the display name chose; rem reaching zero means there is no such screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11Backend>(connection, screens.data->root);
}

}  // namespace platform::shortcuts
