#pragma once
// The shell's actions behind two script commands: opening the Mail window and closing the dump-capture session.
// Main thread.
#include <QString>

namespace plix {

class AppDelegate;
class InternalAPIServer;

// Queues the delegate's opening of the Mail window on a later turn of the main loop and returns at once, so the
// script's empty reply goes out first.
void performOpenMails(AppDelegate& delegate);

// Closes the open capture session: the capture switches it turned on go off again (command-line capture first),
// and its payload texts come back as a pretty-printed JSON array of strings, oldest first; "[]" without a session.
QString performStopDumpSession(InternalAPIServer& api);

}  // namespace plix
