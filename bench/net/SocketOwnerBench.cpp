// Run: build/default/bin/socket_owner_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/net/SocketOwner.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

// One loopback connection, both ends kept for the whole run.
struct Connection {
    int listener = -1, client = -1, accepted = -1;
    Connection() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port stays zero from the braces above, so bind lets the kernel pick a free one and
        // runs never compete for a fixed number.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Goes in as the room available and comes back from getsockname as the length written;
        // that call also puts the chosen port into address, which connect then needs.
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
        // Connecting first is what lets one thread play both ends: the kernel completes the
        // handshake into the listen queue, so accept4 finds a connection waiting.
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~Connection() {
        for (int fd : {accepted, client, listener}) ::close(fd);
    }
};

// The listener's check of an accepted connection.
void BM_AcceptedPeerOwner(benchmark::State& state) {
    // Built outside the loop, so connection setup is not part of the measured time.
    Connection connection;
    for (auto _ : state) benchmark::DoNotOptimize(platform::net::remoteSocketOwner(connection.accepted));
}
BENCHMARK(BM_AcceptedPeerOwner);

// A client's check of the server it connected to.
void BM_ServerIsOwnUser(benchmark::State& state) {
    Connection connection;
    for (auto _ : state) benchmark::DoNotOptimize(platform::net::connectedServerIsOwnUser(connection.client));
}
BENCHMARK(BM_ServerIsOwnUser);

// The whole socket table, read once.
void BM_ReadProcNetTcp(benchmark::State& state) {
    // Held open so that the table has this connection's entries in it during each read.
    Connection connection;
    for (auto _ : state) {
        std::ifstream in("/proc/net/tcp");
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(text.str().size());
    }
}
BENCHMARK(BM_ReadProcNetTcp);

}  // namespace

int main(int argc, char** argv) { return plixbench::benchmarkMain(argc, argv); }
