#pragma once
// Deleting the requests the request log keeps on this machine, for one site or all of them, leaving alone every
// store a running client holds.
#include <utility>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// Exit code 0 when every chosen store went, 1 when one was held or missing or the folder was not usable, 2 for
// wrong options.
std::pair<int, Result> RequestsClear(Command& c);

}  // namespace ravlin::commands
