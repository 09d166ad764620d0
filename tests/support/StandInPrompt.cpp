/*
 * Takes the program's path from the source folder set at compile time.
 */
#include "tests/support/StandInPrompt.h"

namespace plix::testing {

std::string standInPrompt() { return PLIX_TEST_SOURCE_DIR "/tests/support/stand-in-prompt"; }

}  // namespace plix::testing
