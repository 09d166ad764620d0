#pragma once
// The developer-tools switch as the Studio session handlers apply it: kept in memory under a lock, taken from the
// configuration's "studio" field on first use and rewritten by the master switch whenever it applies a change.
namespace plix {

bool developerToolsEnabled();
void setDeveloperToolsEnabled(bool enabled);

}  // namespace plix
