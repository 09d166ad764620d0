#pragma once
// The one What's New window. Asked for a release step while none is open, it opens the window on that step; with
// one open, it brings that window to the front instead and leaves its step alone. Main thread.
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace plix {

class WhatsNewWindowManager : public QObject {
    Q_OBJECT
public:
    static constexpr int releaseSteps = 3;
    static WhatsNewWindowManager& shared();

    QWidget* window() const { return window_; }
    // The step the open window shows; -1 without one.
    int step() const;
    void show(int step);

private:
    QPointer<QWidget> window_;
};

// The release of a step: "2.0", "2.1", "2.4".
QString whatsNewRelease(int step);

}  // namespace plix
