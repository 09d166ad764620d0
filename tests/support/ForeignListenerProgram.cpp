// Another account's listener on a loopback port, for tests run as root: `foreign_listener <uid> <port> <4|6>
// <none|record|answer>` becomes that account and binds 127.0.0.1:port (or [::1]:port; with "4any" or "6any",
// 0.0.0.0:port or [::]:port). It prints "listening" once
// it holds the port ("unbound" when it could not) and keeps it until a byte or the end arrives on its standard
// input; meanwhile it leaves connections in the queue (none), reads each to its end (record), or answers each one's
// first bytes with a page "squatter" and closes it (answer). Let go, it takes what was sent before without waiting
// for more, prints it and ends. A program of its own, started, not forked: a forked child of a test holds copies of
// whatever the test process had open while another thread starts a program.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Serving { none, record, answer };

int boundListener(int family, int port, bool everyAddress) {
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    // A port whose last server just closed its connections is free to a listener, as to an attacker's.
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_storage address{};
    socklen_t size = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        v6->sin6_addr = everyAddress ? in6addr_any : in6addr_loopback;
        size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        v4->sin_addr.s_addr = htonl(everyAddress ? INADDR_ANY : INADDR_LOOPBACK);
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener, 4) == 0)
        return listener;
    ::close(listener);
    return -1;
}

// Until let go (and then what is already waiting), what the connections sent.
std::string serve(int listener, Serving serving) {
    std::string heard;
    std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    if (serving == Serving::none) watched.pop_back();
    while (::poll(watched.data(), watched.size(), watched[0].fd < 0 ? 0 : -1) > 0) {
        if (watched[0].revents) watched[0].fd = -1;
        if (watched.size() > 1 && (watched[1].revents & POLLIN))
            if (const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
                watched.push_back({client, POLLIN, 0});
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            char chunk[4096];
            const ssize_t n = ::read(watched[i].fd, chunk, sizeof chunk);
            if (n > 0) heard.append(chunk, std::size_t(n));
            if (n > 0 && serving == Serving::answer) {
                const char page[] = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nsquatter";
                (void)!::send(watched[i].fd, page, sizeof page - 1, MSG_NOSIGNAL);
            }
            if (n <= 0 || serving == Serving::answer) ::close(std::exchange(watched[i].fd, -1));
        }
    }
    return heard;
}

bool writeAll(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 5 ? argv[4] : "";
    const std::string where = argc == 5 ? argv[3] : "";
    if (argc != 5 || (where != "4" && where != "6" && where != "4any" && where != "6any") ||
        (mode != "none" && mode != "record" && mode != "answer")) {
        std::fprintf(stderr, "usage: foreign_listener <uid> <port> <4|6|4any|6any> <none|record|answer>\n");
        return 2;
    }
    // Nothing of the test process beyond the three streams.
    ::close_range(3, ~0U, 0);
    ::signal(SIGPIPE, SIG_IGN);
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
        std::perror("foreign_listener: cannot become the account");
        return 2;
    }
    const int listener =
        boundListener(where.starts_with('6') ? AF_INET6 : AF_INET, std::atoi(argv[2]), where.ends_with("any"));
    if (!writeAll(listener < 0 ? "unbound\n" : "listening\n")) return 1;
    if (listener < 0) return 1;
    const Serving serving = mode == "record" ? Serving::record : mode == "answer" ? Serving::answer : Serving::none;
    return writeAll(serve(listener, serving)) ? 0 : 1;
}
