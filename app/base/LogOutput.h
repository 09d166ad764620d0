#pragma once
// Where the lines of the plix.* categories go: information and debug lines on standard output (the application's
// debug log, which users and tests read), warnings and worse on standard error, each as its bare text unless
// QT_MESSAGE_PATTERN asks for more. Lines of every other category go to the handler that was there before.

namespace plix {

// Installs the output once per process; every room's category definition calls it.
void installLogOutput();

}  // namespace plix
