#pragma once
// The developer-tools switch as the Studio session handlers read it: the one process-wide switch of
// app/foundation/DevtoolsSwitch.
namespace plix {

bool developerToolsEnabled();
// Tests only: sets the cached value without applying anything.
void setDeveloperToolsEnabled(bool enabled);

}  // namespace plix
