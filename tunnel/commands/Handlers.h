#pragma once
// The handlers of the commands built into the program.
#include "tunnel/commands/Entry.h"

namespace ravlin::commands {

Handlers builtHandlers();

}  // namespace ravlin::commands
