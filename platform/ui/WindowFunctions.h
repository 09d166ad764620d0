#pragma once
// What the window manager offers on a window of ours, beyond what Qt's flags say: Qt gives a window without a
// minimise or close button every function (minimise included) unless its size is fixed before it is mapped.
class QWidget;

namespace platform::ui {

// The window manager may move the window and nothing else (no minimise, maximise, resize or close of its own); its
// title and border stay. Only X11 has these hints; elsewhere this does nothing. Apply after the window is shown.
void offerOnlyMoving(QWidget* window);

}  // namespace platform::ui
