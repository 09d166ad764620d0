/*
 * Speaks SMTP with clients on the loopback addresses and hands received messages to the
 * application. runSmtpServer accepts connections and runs a Session for each on a detached thread;
 * serveSmtpConnection runs one on a socket it is given. A Session reads lines, dispatches them by
 * verb and gathers sender, recipients and mailbox until DATA, which spools the message, calls
 * handOver and turns the outcome into the reply. Sessions of one listener share the mail folder
 * and two atomic counters, while the dialogue's state belongs to a single thread.
 */
#include "companions/mailserver/SmtpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "companions/mailserver/MailDelivery.h"
#include "companions/mailserver/MailMessage.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"

namespace mailserver {
namespace {

// Tested only while no line end is buffered, so one more read may still complete a longer line;
// the input buffer stays within 128 KiB.
constexpr std::size_t maxLine = 64 * 1024;
constexpr int maxRecipients = 1000;
constexpr int writeTimeoutMs = 30000;
constexpr std::size_t maxMailboxName = 64;
constexpr std::size_t readSize = 64 * 1024;

// State common to the sessions of one listener. The options are only referenced, so the caller's
// object must outlive each session.
struct Shared {
    const ServerOptions& options;
    MailFolder folder;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> mailsInProgress{0};
};

// Holds one of a capped number of places; `taken` is false when none was free.
struct Place {
    std::atomic<std::size_t>& count;
    bool taken;
    // Counts first and compares the new value, so two threads racing for the last place cannot
    // both get it: with a cap of 8, the ninth reads 9 and is refused. A refused Place has counted
    // too, so the destructor decrements in either case.
    Place(std::atomic<std::size_t>& c, std::size_t cap) : count(c), taken(++c <= cap) {}
    ~Place() { --count; }
};

// The dialogue with one client, used by one thread. It leaves the socket open: whoever passed the
// descriptor closes it after serve() returns.
class Session {
public:
    Session(int fd, Shared& shared) : fd_(fd), shared_(shared) {}

    void serve() {
        // Every wait on the client is bounded by the socket itself: one call per read and per reply.
        setTimeout(SO_RCVTIMEO, shared_.options.idleTimeout);
        setTimeout(SO_SNDTIMEO, std::chrono::milliseconds(writeTimeoutMs));
        if (!reply("220 localhost Plix mail server")) return;
        std::string line;
        while (receive(line))
            if (!command(line)) break;
    }

private:
    enum class Got { line, closed, timedOut, tooLong };

    // 1500 ms becomes 1 s and 500000 µs. A limit of zero would mean waiting without end, as the
    // socket options define it.
    void setTimeout(int option, std::chrono::milliseconds limit) {
        const timeval value{static_cast<time_t>(limit.count() / 1000),
                            static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, option, &value, sizeof value);
    }

    // Written at once on the blocking socket; the send timeout bounds a client that stops reading.
    bool reply(std::string_view text) {
        out_.assign(text);
        out_ += "\r\n";
        for (std::size_t sent = 0; sent < out_.size();) {
            // send may take only part of the text, so the loop goes on from there. MSG_NOSIGNAL
            // turns a vanished client into an error result instead of a SIGPIPE.
            ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One line without its line end, waiting at most the idle timeout for it.
    Got readLine(std::string& line) {
        // Looks in the buffer before reading, so commands sent together are answered one by one:
        // after "NOOP\r\nQUIT\r\n" in one read, the first call returns NOOP with start_ at 6 and
        // the next returns QUIT without touching the socket.
        for (;;) {
            const char* begin = in_.data() + start_;
            const std::size_t available = in_.size() - start_;
            if (const void* end = std::memchr(begin, '\n', available)) {
                std::size_t n = static_cast<const char*>(end) - begin;
                line.assign(begin, n);
                start_ += n + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Got::line;
            }
            if (available > maxLine) return Got::tooLong;
            in_.erase(0, start_);
            start_ = 0;
            // The receive timeout is the idle timeout.
            char chunk[readSize];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::timedOut;
            if (n <= 0) return Got::closed;
            in_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // A line; false when the connection is to end (after saying why where the client can still hear it).
    bool receive(std::string& line) {
        switch (readLine(line)) {
        case Got::line: return true;
        case Got::timedOut: reply("421 localhost Idle for too long, closing the connection"); return false;
        // The line's end has not been read yet, so its remainder would be taken for commands if
        // the session went on.
        case Got::tooLong: reply("500 Line too long"); return false;
        case Got::closed: return false;
        }
        return false;
    }

    static std::string upper(std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    // "MAIL FROM:<bob> SIZE=100" gives bob from between the brackets, and "<>" gives an empty
    // sender. Without brackets the text from the first colon to the next space is taken: "RCPT
    // TO:bob X=1" gives bob too.
    static std::string pathOf(const std::string& argument) {
        std::size_t open = argument.find('<'), close = argument.find('>');
        if (open != std::string::npos && close != std::string::npos && close > open)
            return argument.substr(open + 1, close - open - 1);
        std::size_t colon = argument.find(':');
        std::string rest = colon == std::string::npos ? argument : argument.substr(colon + 1);
        std::size_t space = rest.find(' ');
        return rest.substr(0, space);
    }

    // Carries out one command; false ends the session, after QUIT or when a reply or a read
    // failed. The verb is compared in upper case, so "data" works like "DATA".
    bool command(const std::string& line) {
        const std::string verb = upper(line.substr(0, line.find(' ')));
        if (verb == "EHLO") {
            static const std::string extensions = "250-localhost\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250-SIZE " +
                                                  std::to_string(maxMessage) + "\r\n250-AUTH PLAIN LOGIN\r\n250 HELP";
            return reply(extensions);
        } else if (verb == "HELO") {
            return reply("250 localhost");
        } else if (verb == "MAIL") {
            sender_ = pathOf(line);
            // A new MAIL drops the recipients of an abandoned one; the mailbox stays, as it
            // belongs to the login.
            recipients_.clear();
            return reply("250 OK");
        } else if (verb == "RCPT") {
            if (int(recipients_.size()) >= maxRecipients) return reply("452 Too many recipients");
            recipients_.push_back(pathOf(line));
            return reply("250 OK");
        } else if (verb == "DATA") {
            if (recipients_.empty()) return reply("503 RCPT first");
            return data();
        } else if (verb == "RSET") {
            sender_.clear();
            recipients_.clear();
            return reply("250 OK");
        } else if (verb == "NOOP") {
            return reply("250 OK");
        } else if (verb == "QUIT") {
            reply("221 Bye");
            return false;
        } else if (verb == "AUTH") {
            return authenticate(line);
        }
        return reply("502 Command not implemented");
    }

    // Any password is welcome: this server only catches mail, and only its own user reaches it. The login name is
    // the mailbox the session's mails are filed in (applications send their own name there).
    bool authenticate(const std::string& line) {
        // The result tells whether the connection goes on, not whether the login worked: a refused
        // exchange whose 501 or 504 was sent returns true.
        std::istringstream words(line);
        std::string verb, mechanism, initial;
        words >> verb >> mechanism >> initial;
        mechanism = upper(mechanism);
        if (mechanism != "PLAIN" && mechanism != "LOGIN") return reply("504 Unrecognized authentication type");
        // One answer of the client to a challenge; false (after the reply) when the exchange is to stop.
        auto answer = [&](const char* challenge, std::string& decoded, bool& connected) {
            std::string text;
            if (!reply(std::string("334 ") + challenge) || !receive(text)) {
                connected = false;
                return false;
            }
            if (text == "*") {
                connected = reply("501 Authentication cancelled");
                return false;
            }
            if (!isBase64(text)) {
                connected = reply("501 Cannot decode the answer");
                return false;
            }
            decoded = decodeBase64(text);
            return true;
        };
        bool connected = true;
        std::string login;
        if (mechanism == "PLAIN") {
            // authorization id NUL login NUL password
            std::string decoded;
            // A lone "=" is how SASL writes an empty first answer. It holds no NUL, so it ends in
            // the Malformed reply below.
            if (initial == "=")
                decoded.clear();
            else if (!initial.empty()) {
                if (!isBase64(initial)) return reply("501 Cannot decode the answer");
                decoded = decodeBase64(initial);
            } else if (!answer("", decoded, connected))
                return connected;
            // For NUL bob NUL pw the NULs are at 0 and 4, so the login is the 3 bytes from 1.
            // Without a first NUL the second search is skipped, because npos + 1 would wrap to 0.
            const std::size_t first = decoded.find('\0');
            const std::size_t second = first == std::string::npos ? first : decoded.find('\0', first + 1);
            if (second == std::string::npos) return reply("501 Malformed PLAIN answer");
            login = decoded.substr(first + 1, second - first - 1);
        } else {
            if (!initial.empty()) {
                if (!isBase64(initial)) return reply("501 Cannot decode the answer");
                login = decodeBase64(initial);
            } else if (!answer("VXNlcm5hbWU6", login, connected))
                return connected;
            std::string password;
            if (!answer("UGFzc3dvcmQ6", password, connected)) return connected;
        }
        mailbox_ = mailboxName(login);
        return reply("235 Authentication succeeded");
    }

    static bool isBase64(const std::string& text) {
        // Groups of four, with "=" only in the last two places: "QQ==" passes, "Q===" does not.
        // Empty text fails, so an empty answer to a challenge gets the 501.
        if (text.empty() || text.size() % 4 != 0) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const bool padding = c == '=' && i + 2 >= text.size();
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !padding) return false;
        }
        return true;
    }

    // A login as a mailbox name: printable, on one line, and short enough for a list.
    static std::string mailboxName(const std::string& login) {
        std::string name;
        for (char c : login)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        if (name.size() > maxMailboxName) {
            // The cut is by bytes and may split a UTF-8 character, so continuation bytes at the
            // end go first and then their lead byte. A whole character ending at the cut goes too:
            // 62 letters and a two-byte character before more text come out as 62 bytes.
            name.resize(maxMailboxName);
            while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
                name.pop_back();  // whole characters
            if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
        }
        return name;
    }

    // Receives the message up to the lone dot into a spool; a connection that ends before it stores nothing.
    bool data() {
        // Takes the envelope out of the session, so the next mail starts with an empty one
        // whatever happens to this one; after a 452 the client has to repeat MAIL and RCPT.
        Envelope envelope{std::exchange(sender_, {}), std::exchange(recipients_, {}), mailbox_};
        Place place(shared_.mailsInProgress, shared_.options.maxMailsInProgress);
        // This refusal and the folder's come before the 354, which asks for the message. The place
        // is held until data() returns, so it also bounds the hand-overs running at once.
        if (!place.taken) return reply("452 Too many mails in progress, try again later");
        MailFolder& folder = shared_.folder;
        if (auto full = folder.admit()) return reply("452 " + *full);
        Spool spool = Spool::create(folder.path());
        if (!reply("354 End data with <CR><LF>.<CR><LF>")) return false;
        // Takes the bytes counted in the folder back on each way out, including a connection lost
        // in mid-message.
        struct Counted {
            MailFolder& folder;
            std::size_t bytes = 0;
            ~Counted() { folder.shrink(bytes); }
        } counted{folder};
        // Once one of these is set nothing more is kept, so at most one is true. The reading goes
        // on to the lone dot because the rest of the message would otherwise be taken for
        // commands.
        bool tooLarge = false, full = false, failed = false;
        std::string line;
        for (;;) {
            if (!receive(line)) return false;
            // Tested before the stuffed dot is removed: a message line holding one dot arrives as
            // "..", does not end the message and is kept as ".".
            if (line == ".") break;
            if (!line.empty() && line[0] == '.') line.erase(0, 1);  // dot-stuffing
            if (tooLarge || full || failed) continue;  // read to the end, keep nothing
            const std::size_t size = line.size() + 2;
            if (spool.size() + size > maxMessage) {
                tooLarge = true;
                continue;
            }
            counted.bytes += size;
            if (!folder.grow(size))
                full = true;
            else if (!spool.append(line) || !spool.append("\r\n"))
                failed = true;
        }
        if (tooLarge) return reply("552 Message too large");
        if (full) return reply("452 " + folder.fullMessage());
        if (failed) {
            const std::string error = std::string("Could not keep the message: ") + std::strerror(errno);
            std::cerr << error << std::endl;
            return reply("451 " + error);
        }
        const HandOver result =
            handOver(spool, envelope, folder.path(), {shared_.options.websocketPort, {}, tokenFileFor(folder.path())});
        if (!result.detail.empty()) std::cerr << result.detail << std::endl;
        folder.stored(result.storedBytes);
        // SMTP clients may retry after a 4xx reply but not after a 5xx: storage trouble and an
        // absent application are temporary, while a message that is too large stays so.
        switch (result.outcome) {
        case Outcome::delivered: return reply("250 OK: queued");
        case Outcome::tooLarge: return reply("552 " + result.detail);
        case Outcome::storageFailed: return reply("451 " + result.detail);
        case Outcome::unreachable:
        case Outcome::notOurs: break;
        }
        return reply("451 The Plix application is not reachable");
    }

    int fd_;
    Shared& shared_;
    std::string in_, out_;
    std::size_t start_ = 0;
    std::string sender_;
    std::vector<std::string> recipients_;
    std::string mailbox_;
};

// Shortages that last until something is released, unlike an error of a single connection;
// runSmtpServer reports such a stretch once.
bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A listening socket on the loopback address of the family at the port; -1 (printed) when it cannot be had.
int loopbackListener(int family, uint16_t port) {
    // Non-blocking, so that an accept after poll() does not hang when the waiting connection has
    // gone in between.
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        std::cerr << "Mail server error: " << std::strerror(errno) << std::endl;
        return -1;
    }
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t size = 0;
    // IPV6_V6ONLY keeps this socket off IPv4, so that both listeners can hold the same port
    // number.
    if (family == AF_INET6) {
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 128) != 0) {
        std::cerr << "Mail server error: " << (family == AF_INET6 ? "[::1]" : "127.0.0.1") << ':' << port << ": "
                  << std::strerror(errno) << std::endl;
        ::close(listener);
        return -1;
    }
    return listener;
}

// Reads the address as IPv4, so it is meant for the AF_INET listener; 0 on failure.
uint16_t boundPort(int listener) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

void serveSmtpConnection(int fd, const ServerOptions& options) {
    Shared shared{options, MailFolder(options.attachments, options.storageLimit)};
    Session(fd, shared).serve();
}

int runSmtpServer(const ServerOptions& options) {
    // Both loopback addresses at one port: a client that tries "localhost" as ::1 first meets no other account's
    // listener there. Without [::1] the server does not run, so that its start waits for the port as a held one.
    std::vector<int> listeners;
    // IPv4 comes first because its real port is needed for [::1]: with port 0 the kernel may pick
    // 40123, and the second listener then asks for 40123.
    const int first = loopbackListener(AF_INET, static_cast<uint16_t>(options.port));
    if (first < 0) return 1;
    listeners.push_back(first);
    const uint16_t port = boundPort(first);
    if (platform::net::LoopbackListen::forBind().includesIPv6()) {
        const int second = loopbackListener(AF_INET6, port);
        if (second < 0) {
            ::close(first);
            return 1;
        }
        listeners.push_back(second);
    }
    std::cout << "Mail server listening on 127.0.0.1:" << port << std::endl;
    if (listeners.size() > 1) std::cout << "Mail server also listening on [::1]:" << port << std::endl;

    // Lives as long as the process: the connection threads are detached.
    auto* shared = new Shared{options, MailFolder(options.attachments, options.storageLimit)};
    bool paused = false;
    std::vector<pollfd> waiting;
    waiting.reserve(listeners.size());
    for (const int listener : listeners) waiting.push_back({listener, POLLIN, 0});
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0) continue;
        // One connection per round, from the first ready listener; another ready one is still
        // reported by the next poll().
        int ready = -1;
        for (pollfd& entry : waiting) {
            if (ready < 0 && (entry.revents & POLLIN)) ready = entry.fd;
            entry.revents = 0;
        }
        if (ready < 0) continue;
        const int fd = ::accept4(ready, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EAGAIN || error == EPROTO) continue;
            // Without a free descriptor the waiting connection stays queued: retrying at once would spin.
            if (!paused) std::cerr << "Mail server: accept paused: " << std::strerror(error) << std::endl;
            paused = outOfResources(error);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        paused = false;
        // Another user's connection is closed before a byte of it is read.
        if (!platform::net::remoteIsOwnUser(fd)) {
            ::close(fd);
            continue;
        }
        // Only this thread raises the count, so it can only fall between the test and the
        // increment below. With the default of 64, the 65th client gets the 421.
        if (shared->connections.load() >= options.maxConnections) {
            // MSG_DONTWAIT keeps a client that does not read from holding up the accept loop.
            static const char busy[] = "421 localhost Too many connections, try again later\r\n";
            (void)::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        // Counted before the thread exists, so the next round sees it and the thread's own
        // decrement cannot come first.
        ++shared->connections;
        // The thread constructor throws when no thread can be started; its body then never ran, so
        // the socket and the count are released in the handler.
        try {
            std::thread([fd, shared] {
                Session(fd, *shared).serve();
                ::close(fd);
                --shared->connections;
            }).detach();
        } catch (const std::system_error&) {
            ::close(fd);
            --shared->connections;
        }
    }
}

}  // namespace mailserver
