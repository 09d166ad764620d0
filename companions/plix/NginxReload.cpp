/*
 * Asks the running application, over its scripting socket, to reload its web server or sites list,
 * and turns the reply into an exit status or a message. Both requests go through one helper and
 * differ in how they treat a refusal. The redirect wait doesn't use that socket: it probes the
 * loopback port itself, one new connection per try, so it tells something only after a reload has
 * been requested.
 */
#include "companions/plix/NginxReload.h"

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/scripting/ScriptingSocket.h"

namespace plix::tool {

namespace {

auto askApplication(const char* command) {
    std::string runtime = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
    // With the variable unset or empty, user id 1000 gives "/run/user/1000".
    if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
    platform::scripting::ClientOptions options{platform::scripting::scriptingSocketPath(runtime), ::getuid(),
                                               std::chrono::milliseconds(10000)};
    return platform::scripting::sendScriptCommand(options, {command, {}});
}

enum class Answer { redirect, other, nothingListens };

// One HEAD request on a fresh connection; its status line's code read within a second.
Answer askOnce(const QByteArray& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::nothingListens;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The second applies to each socket call, not to the whole exchange.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return Answer::nothingListens;
    }
    const QByteArray request = "HEAD / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    QByteArray head;
    // MSG_NOSIGNAL turns a connection the server has closed into a failed send; otherwise SIGPIPE
    // could end the tool. A failed or partial send leaves head empty.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[256];
        while (head.size() < 64 && !head.contains('\n')) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            head.append(buffer, got);
        }
    }
    ::close(fd);
    // "HTTP/1.1 302 Found"
    const QList<QByteArray> words = head.left(head.indexOf('\n')).split(' ');
    // For the line above, words[1] is "302", so it counts as a redirect. An empty reply splits
    // into a single word and becomes other, which the caller tries again.
    return words.size() >= 2 && words[1].startsWith('3') ? Answer::redirect : Answer::other;
}

}  // namespace

bool awaitHttpRedirect(const QString& host, int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Answer answer = askOnce(host.toUtf8(), port);
        if (answer == Answer::redirect) return true;
        // Checked after the attempt, so even a zero limit makes one request, and the last one may
        // run past the deadline.
        if (answer == Answer::nothingListens || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void requestSitesReload() {
    auto answer = askApplication(kReloadSitesCommand);
    if (answer || answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable) return;
    std::fprintf(stderr, "The sites list of Plix could not be reloaded: %s\n", describe(answer.error()).c_str());
}

int requestNginxReload() {
    auto answer = askApplication(kReloadNginxCommand);
    // Answered once the web server serves the change: false when it kept what it served before.
    if (answer && answer->is_boolean() && !answer->get<bool>()) {
        std::fprintf(stderr, "The web server did not take the change: its error log says why.\n");
        return 1;
    }
    // Any reply but a boolean false counts as success, null included.
    if (answer) return 0;
    if (answer.error().kind == platform::scripting::ScriptingErrorKind::unreachable) {
        std::printf("Plix is not running: the web server reads the change when Plix starts it.\n");
        return 0;
    }
    std::fprintf(stderr, "The web server could not be reloaded: %s\n", describe(answer.error()).c_str());
    return 1;
}

}  // namespace plix::tool
