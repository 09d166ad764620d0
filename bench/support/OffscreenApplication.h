#pragma once
// The widget benchmarks' application: a private home and the offscreen platform, both set before the
// application object exists, and an event counter installed for settle().
#include <QApplication>
#include <QTemporaryDir>

#include "bench/support/PrivateHome.h"
#include "bench/support/Settle.h"

namespace plixbench {

class OffscreenApplication {
public:
    OffscreenApplication(int& argc, char** argv) : prepared_(prepare(home_)), application_(argc, argv) {
        application_.installEventFilter(&events_);
    }
    EventCounter& events() { return events_; }
    QString homePath() const { return home_.path(); }

private:
    static bool prepare(const QTemporaryDir& home) {
        usePrivateHome(home);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    // Declaration order is construction order: the environment is in place before QApplication reads it.
    QTemporaryDir home_;
    bool prepared_;
    QApplication application_;
    EventCounter events_;
};

}  // namespace plixbench
