#pragma once
// Where a request for a place in the settings leads: the pane and the destinations inside it.
#include <QString>
#include <QStringList>

#include <optional>

#include "app/settings/SettingsNavigationLocation.h"

namespace plix {

// The location a pane text leads to; "sites" is no settings place and gives none.
std::optional<SettingsNavigationLocation> settingsLocationFor(const QString& pane);

}  // namespace plix
