/*
 * Plays a small HTTP and WebSocket server on blocking sockets. One thread accepts connections and
 * gives each its own thread, which records the request head and then answers according to the
 * mode. The mutex guards the bodies, the request list, the open descriptors and the thread list,
 * which the test and the server threads share. Shutdown wakes blocked calls first, then joins the
 * threads, and only then closes descriptors.
 */
#include "tunnel/client/tests/support/FakeVite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/LoopbackPort.h"
#include "tunnel/client/ws/ServerHandshake.h"
#include "tunnel/php/psr7/Message.h"

namespace ravlin::testing {

namespace {

// A stream read may return fewer bytes than asked, so this loops until n have come. False means
// the peer closed or the read failed, and out then holds a partly filled buffer.
bool readExact(int fd, std::string& out, std::size_t n) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process.
        ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += static_cast<std::size_t>(w);
    }
}

std::string textFrame(const std::string& payload) {
    // 0x81 is a final text frame. The length byte has no mask bit, as servers send unmasked.
    std::string frame = "\x81";
    frame += static_cast<char>(payload.size());  // the tests' frames stay below 126 bytes
    return frame + payload;
}

}  // namespace

FakeVite::FakeVite(Mode mode) : mode_(mode) {
    bodies_["/@vite/client"] = "const socket = new WebSocket(url, \"vite-hmr\");\n";
    listener_ = plix::testing::listenOnLoopback(port_);
    // The thread starts last, when the listener and the first body are already in place.
    acceptor_ = std::thread([this] { accept(); });
}

FakeVite::~FakeVite() {
    // The flag is set before the listener is shut down, so a connection accepted at that moment is
    // closed in accept() and gets no thread.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        // Shutting down wakes threads blocked in read, while the descriptor numbers stay taken
        // until those threads are joined and can't be reused under them.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor has ended, so threads_ no longer grows and can be walked without the lock.
    for (auto& t : threads_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
}

void FakeVite::serve(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    bodies_[path] = std::move(body);
}

std::vector<std::string> FakeVite::requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

bool FakeVite::waitForRequests(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= n; });
}

void FakeVite::accept() {
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // One lock covers the stop check and both lists, so an accepted descriptor is either
        // closed here or known to the destructor.
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_.push_back(fd);
        threads_.emplace_back([this, fd] { handle(fd); });
    }
}

void FakeVite::handle(int fd) {
    // The head is read byte by byte so that nothing after the blank line is consumed; WebSocket
    // frames that follow stay in the socket for the loop below.
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
    {
        std::lock_guard lock(mu_);
        // The head is recorded before parsing, so waitForRequests also counts malformed requests
        // and those in silent mode.
        requests_.push_back(head);
        cv_.notify_all();
    }
    auto request = psr7::ParseRequest(head);
    if (mode_ == Mode::silent || !request) {
        // Holds the connection open without a word until the client gives up.
        while (::read(fd, &c, 1) == 1) {}
        return;
    }
    if (!request->Header("Upgrade").empty()) {
        // The dashboard's handshake declines every subprotocol; this server takes the one offered.
        std::string protocol = request->HeaderLine("Sec-WebSocket-Protocol");
        auto [answer, upgraded] = ws::ServerHandshake(request->WithoutHeader("Sec-WebSocket-Protocol"));
        // The answer ends with a blank line, so inserting two characters before its end puts the
        // header after the last one and keeps the final "\r\n".
        if (upgraded && !protocol.empty())
            answer.insert(answer.size() - 2, "Sec-WebSocket-Protocol: " + protocol + "\r\n");
        writeAll(fd, answer);
        if (!upgraded) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        writeAll(fd, textFrame(R"({"type":"connected"})"));
        // Masked client frames with short payloads; each is answered with its text.
        for (;;) {
            std::string h, mask, payload;
            if (!readExact(fd, h, 2)) return;
            // Opcode 8 is a close; the thread ends without answering it.
            if ((h[0] & 0x0F) == 8) return;
            std::size_t n = static_cast<unsigned char>(h[1]) & 0x7F;
            if (!readExact(fd, mask, 4) || !readExact(fd, payload, n)) return;
            for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            writeAll(fd, textFrame("echo:" + payload));
        }
    }
    std::string path = request->URI().Path();
    std::string body;
    bool found = false;
    {
        // The body is copied under the lock, so the slow send below doesn't hold up serve() or
        // other connections.
        std::lock_guard lock(mu_);
        auto it = bodies_.find(path);
        if (it != bodies_.end()) {
            body = it->second;
            found = true;
        }
    }
    // Plain mode changes only the body. The status still depends on the path: "/@vite/client"
    // gives 200 with this text, an unknown path gives 404 with it.
    if (mode_ == Mode::plain) body = "console.log('no dev server here');\n";
    std::string status = found && mode_ != Mode::notFound ? "200 OK" : "404 Not Found";
    writeAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/javascript\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace ravlin::testing
