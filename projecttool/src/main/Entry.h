#pragma once

namespace quandor::main {

// The tool's whole run: dispatch on the first argument, report errors, give the exit status.
int run(int argc, char** argv);

}  // namespace quandor::main
