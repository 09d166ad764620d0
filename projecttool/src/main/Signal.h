#pragma once
#include <termios.h>

// Interrupt, termination and hang-up handling once the first spinner of the process has started.
namespace quandor::signal {

// Installs the handler thread and the signal handlers; only the first call does anything, failures are silent.
void install_ctrlc();
// Whether an interrupt, termination or hang-up has arrived since the handlers were installed.
bool interrupted();
// The handler body: cursor back, one line feed, exit status 130. Never returns.
[[noreturn]] void on_ctrlc();

// A prompt in raw mode registers the terminal mode to put back should the process end under it.
void remember_terminal_mode(int fd, const termios& mode);
void forget_terminal_mode();

}  // namespace quandor::signal
