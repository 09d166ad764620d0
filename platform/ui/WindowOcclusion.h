#pragma once
// A window's occlusion state: whether any part of it can be seen. On X11 the server tells (VisibilityNotify, which
// reports a window fully covered by others); elsewhere an exposed window counts as visible.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace platform::ui {

class WindowOcclusion : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Follows the top-level widget's window, which the toolkit replaces with a new one when a view composed through
    // GL joins the widget: a watch bound to the first window would see it gone and report the widget hidden.
    explicit WindowOcclusion(QWidget* topLevel, QObject* parent = nullptr);
    ~WindowOcclusion() override;
    QWidget* widget() const { return widget_; }
    QWindow* window() const { return window_; }
    // Mapped, exposed and not fully covered.
    bool isVisible() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();
    void selectVisibilityEvents();

    QPointer<QWidget> widget_;
    QPointer<QWindow> window_;
    bool fullyCovered_ = false;
    unsigned long selectedFor_ = 0;
};

}  // namespace platform::ui
