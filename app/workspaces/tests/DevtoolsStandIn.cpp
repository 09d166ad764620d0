// Stands in for the devtools sidecar until its companion lands: listens on FERROMYST_HOST:FERROMYST_PORT and
// answers every request with 200 "ok" ("/health" among them) until it is signalled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main() {
    const char* host = std::getenv("FERROMYST_HOST");
    const char* port = std::getenv("FERROMYST_PORT");
    if (!port) return 2;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    ::inet_pton(AF_INET, host ? host : "127.0.0.1", &address.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
        return 1;
    static const char reply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        char request[4096];
        (void)::read(client, request, sizeof request);
        // A client that gave up under load must not end the stand-in with SIGPIPE.
        (void)::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(client);
    }
}
