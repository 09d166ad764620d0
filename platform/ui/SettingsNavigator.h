#pragma once
// Opens the settings window on a pane, named by its identifier ("ai", "services", "ravlin", …). The shell
// implements it once; a widget that leads to a pane is given one by whoever makes it.
#include <QString>

namespace platform::ui {

class SettingsNavigator {
public:
    virtual ~SettingsNavigator() = default;
    virtual void openSettings(const QString& pane) = 0;
};

}  // namespace platform::ui
