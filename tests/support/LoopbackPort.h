#pragma once
// A loopback port chosen by the kernel: tests never use fixed ports, since other test runs share the machine.
#include <sys/socket.h>

namespace plix::testing {

// A port on 127.0.0.1 free at the time of the call, for TCP (SOCK_STREAM) or UDP (SOCK_DGRAM).
int freeLoopbackPort(int type = SOCK_STREAM);
// A port free for TCP and UDP both at the time of the call: a resolver listens on both.
int freeLoopbackPortForTcpAndUdp();
// A socket bound to 127.0.0.1 at a port the kernel chose (stored in `port`), not listening.
int boundLoopbackSocket(int type, int& port);
// A listening TCP socket on 127.0.0.1 at a port the kernel chose, which is stored in `port`.
int listenOnLoopback(int& port, int backlog = 16);

}  // namespace plix::testing
