#pragma once
// The self-update command and the automatic update that every share starts for the next run.
#include <string>
#include <string_view>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// Fixed when the program is built: automatic updates run only when it is "on".
inline constexpr std::string_view autoUpdateSetting = "on";

std::pair<int, Result> SelfUpdate(Command& c);
// Shows the notice the previous run left and starts the background update; returns at once.
void AutoUpdate(Command& c);
// Waits for the background update the last AutoUpdate started, if any (a process that ends without waiting just
// drops it).
void AwaitAutoUpdate();

// The path of "update.json", or empty without a home directory.
std::string updateNoticePath(Command& c);

}  // namespace ravlin::commands
