/*
 * Keeps one answer, whether the widget's window can be seen, from two sources: Qt events on the
 * widget and its window, and the X server's visibility events caught before Qt handles them. The
 * widget filter finds the current QWindow, the window filter asks the server for its events, and
 * the native filter stores the last report in fullyCovered_. Where there is no X11 connection that
 * flag stays false, and isVisible() rests on Qt's state alone.
 */
#include "platform/ui/WindowOcclusion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::ui {

namespace {

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

WindowOcclusion::WindowOcclusion(QWidget* topLevel, QObject* parent) : QObject(parent), widget_(topLevel) {
    topLevel->installEventFilter(this);
    if (x11Connection()) QCoreApplication::instance()->installNativeEventFilter(this);
    followWindow();
}

WindowOcclusion::~WindowOcclusion() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowOcclusion::isVisible() const {
    return widget_ && window_ && window_->isVisible() && window_->isExposed() &&
           !(window_->windowStates() & Qt::WindowMinimized) && !fullyCovered_;
}

void WindowOcclusion::followWindow() {
    QWindow* handle = widget_ ? widget_->windowHandle() : nullptr;
    // Both pointers may be null: before the native window exists, or after a QWindow is destroyed,
    // since QPointer clears itself.
    if (handle != window_) {
        if (window_) window_->removeEventFilter(this);
        window_ = handle;
        if (window_) window_->installEventFilter(this);
    }
    selectVisibilityEvents();
}

void WindowOcclusion::selectVisibilityEvents() {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window_ || !window_->handle()) return;
    const auto id = xcb_window_t(window_->winId());
    // Show and PlatformSurface both lead here, so an X window already selected is left alone and
    // keeps its last report.
    if (selectedFor_ == id) return;
    // What the server said of another window says nothing of this one; it reports this one once it is mapped.
    fullyCovered_ = false;
    // Add the visibility events to what the toolkit already listens to on the window.
    auto cookie = xcb_get_window_attributes(connection, id);
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!attributes) return;
    // The change replaces this client's whole event mask, so the bits Qt set must be written back
    // or its input events would stop.
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    selectedFor_ = id;
}

bool WindowOcclusion::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_ || !selectedFor_) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it leaves the event code.
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
    auto* visibility = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
    if (visibility->window != selectedFor_) return false;
    const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (covered != fullyCovered_) {
        fullyCovered_ = covered;
        emit changed();
    }
    // Returning false passes the event on to Qt's own handling.
    return false;
}

bool WindowOcclusion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::WinIdChange) {
            followWindow();
            emit changed();
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::PlatformSurface:
        selectVisibilityEvents();
        emit changed();
        break;
    case QEvent::Hide:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
        // A hidden window's last report is stale; cleared here, it can't make the window count as
        // covered when it is shown again.
        if (event->type() == QEvent::Hide) fullyCovered_ = false;
        emit changed();
        break;
    default: break;
    }
    return false;
}

}  // namespace platform::ui
