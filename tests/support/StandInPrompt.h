#pragma once
// The tests' administrator prompt: tests/support/stand-in-prompt, a small program whose answer the test picks
// through its environment (see the program). The test mains make it the prompt command of every test process
// (PLIX_PROMPT_COMMAND), so no test ever asks the system's prompt.
#include <string>

namespace plix::testing {

std::string standInPrompt();

}  // namespace plix::testing
