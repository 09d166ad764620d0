// The SMTP dialogue on arbitrary client bytes (what any local program may send): no crash, and every line the
// server writes back is one reply line ("250 OK", "250-8BITMIME"), nothing after "221".
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "companions/mailserver/SmtpServer.h"
#include "tests/support/FuzzFolder.h"

namespace {

// The shortest accepted line is 6 bytes, such as "250 " and CRLF. The last test finds a CR or LF
// echoed from the client's bytes in the middle of a line.
bool isReplyLine(const std::string& line) {
    if (line.size() < 6 || line.compare(line.size() - 2, 2, "\r\n") != 0) return false;
    if (line[0] < '2' || line[0] > '5' || !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
        return false;
    if (line[3] != ' ' && line[3] != '-') return false;
    return line.find_first_of("\r\n") == line.size() - 2;
}

// Built on the first call and shared by later inputs, so the folder is set up once per process.
const mailserver::ServerOptions& options() {
    static const mailserver::ServerOptions made = [] {
        mailserver::ServerOptions o;
        o.attachments = std::filesystem::path(plix::fuzz::ownFolder("smtp")) / "Log" / "mail";
        std::filesystem::create_directories(o.attachments);
        o.websocketPort = 1;  // no application: a received mail is refused after it was read
        o.idleTimeout = std::chrono::seconds(5);
        o.storageLimit = std::uintmax_t(64) << 20;
        return o;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    // Sending and reading have threads of their own because the server runs on this one: with full
    // socket buffers, a single thread would wait for itself.
    std::thread client([&] {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(ends[0], data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(ends[0], SHUT_WR);
    });
    std::string replies;
    std::thread reader([&] {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(ends[0], chunk, sizeof chunk, 0);
            if (n <= 0) break;
            replies.append(chunk, std::size_t(n));
        }
    });
    mailserver::serveSmtpConnection(ends[1], options());
    ::close(ends[1]);
    // The joins come after the server's end is closed: that ends the reader's recv and a send
    // still waiting.
    client.join();
    reader.join();
    ::close(ends[0]);

    // The greeting is due even for empty input. After the joins, replies can be read without a
    // lock.
    if (!replies.starts_with("220 ")) std::abort();
    bool quit = false;
    for (std::size_t at = 0; at < replies.size();) {
        const std::size_t end = replies.find("\r\n", at);
        // Text left without a CRLF, or anything after a 221 line, is a failure.
        if (end == std::string::npos || quit) std::abort();
        const std::string line = replies.substr(at, end + 2 - at);
        if (!isReplyLine(line)) std::abort();
        quit = line.starts_with("221 ");
        at = end + 2;
    }
    return 0;
}
