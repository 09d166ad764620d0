#pragma once
// What a test process starts ends with it, however it ends: its descendants, also those that left its session or
// were handed to init, and also when the process is killed. A process is the run's when its environment or command
// line names the run's private folder (processHome(), which PLIX_TEST_RUNS carries for the children of nested runs)
// or when it descends from one that does.
#include <string>

namespace plix::testing {

// Called by the test mains after isolateHome() while the process has a single thread: starts the watcher that ends
// what is left once the process has died, and ends it at exit as well.
void endLeftoversWithTheRun();

// Ends, with SIGKILL, the live processes of the run marked by folder other than this one, until none is left.
void endProcessesOfTheRun(const std::string& folder);

}  // namespace plix::testing
