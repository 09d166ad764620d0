#pragma once
// The commands that read or change one setting of the user configuration file: the default server, the default
// domain and, read only, the token.
#include "tunnel/commands/Command.h"

namespace ravlin::commands {

Result DefaultServer(Command& c);
Result ClearDefaultServer(Command& c);
Result DefaultDomain(Command& c);
Result ClearDefaultDomain(Command& c);
Result TokenGet(Command& c);

}  // namespace ravlin::commands
