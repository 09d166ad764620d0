#pragma once
#include <vector>

#include "tunnel/cli/application/Command.h"

namespace ravlin::cli {

// The application's own commands, in registration order: help, list, _complete and completion.
std::vector<CommandPtr> builtinCommands();

}  // namespace ravlin::cli
