#pragma once
// Called by the test mains after InitGoogleTest, so a case runs alike whichever cases ran before it in the same
// process, as it does alone: each case gets a fresh home folder of its own (HOME and the XDG folders, below the
// process's private folder; a copy of what its suite set up there once) and a system root of its own
// (PLIX_SYSTEM_ROOT, unless its suite chose one), the environment variables it sets or
// removes are put back once it has ended, and process-wide records that keep what they read from the environment on
// first use (the application's base folder, the helper client's socket) read it again.
#include <string>

namespace plix::testing {

void isolateEachTest();

// Makes folder the home: creates its XDG folders, points HOME and the XDG variables at them, and makes it the
// tempHome() of TempHome.h.
void pointHomeAt(const std::string& folder);
// The process's private folder, which holds the homes of the cases.
const std::string& processHome();

}  // namespace plix::testing
