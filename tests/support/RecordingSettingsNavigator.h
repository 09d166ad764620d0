#pragma once
// A settings navigator that records the panes it is asked to open, in order.
#include <QStringList>

#include <functional>

#include "platform/ui/SettingsNavigator.h"

namespace plix::testing {

class RecordingSettingsNavigator : public platform::ui::SettingsNavigator {
public:
    void openSettings(const QString& pane) override {
        opened << pane;
        if (whenOpened) whenOpened(pane);
    }
    QStringList opened;
    // Runs at each request, after it is recorded.
    std::function<void(const QString& pane)> whenOpened;
};

}  // namespace plix::testing
