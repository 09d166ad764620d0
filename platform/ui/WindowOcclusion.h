#pragma once
// A window's occlusion state: whether any part of it can be seen. On X11 the server tells (VisibilityNotify, which
// reports a window fully covered by others); elsewhere an exposed window counts as visible.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace platform::ui {

class WindowOcclusion : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit WindowOcclusion(QWindow* window, QObject* parent = nullptr);
    ~WindowOcclusion() override;
    QWindow* window() const { return window_; }
    // Mapped, exposed and not fully covered.
    bool isVisible() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectVisibilityEvents();

    QPointer<QWindow> window_;
    bool fullyCovered_ = false;
    unsigned long selectedFor_ = 0;
};

}  // namespace platform::ui
