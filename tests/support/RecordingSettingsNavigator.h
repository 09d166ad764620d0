#pragma once
// A settings navigator that records the panes it is asked to open, in order.
#include <QStringList>

#include "platform/ui/SettingsNavigator.h"

namespace plix::testing {

class RecordingSettingsNavigator : public platform::ui::SettingsNavigator {
public:
    void openSettings(const QString& pane) override { opened << pane; }
    QStringList opened;
};

}  // namespace plix::testing
