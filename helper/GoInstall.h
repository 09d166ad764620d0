#pragma once
// The helper's part of installing Go: the archive the application downloaded into a private folder of its own is
// read from that folder, checked and unpacked into /usr/local/go (below the system root) by the root script, and
// the log and exit status are written back into the same folder for the application to read.
#include <sys/types.h>

#include "helper/RootCommands.h"
#include "helper/messages/GoInstallCommand.h"

namespace plix::helper {

// The root script, as built into the helper.
const char* goInstallScript();

// Runs the installation for the requester. The folder must be a real folder owned by the requester that nobody
// else can enter (else nothing is read or written); the archive a regular file in it. The result is the script's.
RootCommandResult installGo(const GoInstallCommand& command, uid_t requester);

}  // namespace plix::helper
