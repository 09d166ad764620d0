#include "helper/ServiceHandover.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/Shell.h"

namespace plix::helper {

namespace {

// As much as a service's log keeps (MonitoredProcessManager::kMaxLogSize).
constexpr qsizetype kMaxKeptLog = 1024 * 1024;
constexpr qsizetype kMaxState = 64 * 1024 * 1024;
// One message carries every descriptor; the kernel takes at most 253 at a time.
constexpr int kMaxDescriptors = 253;
constexpr int kReadyTimeoutMs = 5000;

bool socketAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.isEmpty() || bytes.size() >= qsizetype(sizeof(address.sun_path))) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

bool peerIsRoot(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == 0;
}

int memoryFileWith(const QByteArray& bytes) {
    const int fd = int(::syscall(SYS_memfd_create, "plix-handover", MFD_CLOEXEC));
    if (fd < 0) return -1;
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += n;
    }
    return fd;
}

QByteArray readWholeFile(int fd) {
    QByteArray bytes;
    if (::lseek(fd, 0, SEEK_SET) != 0) return bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.size() + n > kMaxState) break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// The state both ways; "output" and "error" name descriptors (the holder's own numbers when the leaving helper
// writes it, places in the message's descriptor list when the holder does).
QByteArray encodeState(const std::vector<HandedOverService>& services, const std::function<int(int)>& descriptor) {
    QJsonArray list;
    for (const HandedOverService& service : services) {
        list.append(QJsonObject{{QStringLiteral("name"), service.name},
                                {QStringLiteral("pid"), service.pid},
                                {QStringLiteral("output"), descriptor(service.output)},
                                {QStringLiteral("error"), descriptor(service.error)},
                                {QStringLiteral("log"), service.log}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("services"), list}}).toJson(QJsonDocument::Compact);
}

std::vector<HandedOverService> decodeState(const QByteArray& bytes, const std::function<int(int)>& descriptor) {
    std::vector<HandedOverService> services;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(bytes).object().value(QStringLiteral("services")).toArray()) {
        const QJsonObject entry = value.toObject();
        HandedOverService service;
        service.name = entry.value(QStringLiteral("name")).toString();
        service.pid = qint64(entry.value(QStringLiteral("pid")).toDouble());
        service.output = descriptor(entry.value(QStringLiteral("output")).toInt(-1));
        service.error = descriptor(entry.value(QStringLiteral("error")).toInt(-1));
        service.log = entry.value(QStringLiteral("log")).toString();
        if (!service.name.isEmpty()) services.push_back(std::move(service));
    }
    return services;
}

void keepLast(QString& log) {
    if (log.size() > kMaxKeptLog) log.remove(0, log.size() - kMaxKeptLog);
}

}  // namespace

bool startOutputHolder(const QString& socketPath, const std::vector<HandedOverService>& services) {
    std::vector<int> kept;
    for (const HandedOverService& service : services) {
        for (int fd : {service.output, service.error})
            if (fd >= 0) kept.push_back(fd);
    }
    if (kept.empty() || int(kept.size()) >= kMaxDescriptors) return false;
    const int state = memoryFileWith(encodeState(services, [](int fd) { return fd; }));
    if (state < 0) return false;
    kept.push_back(state);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(state);
        return false;
    }
    kept.push_back(ready[1]);
    // Everything the child runs is prepared here: after the fork of a threaded process only async-signal-safe
    // calls may run. /proc/self/exe is this very executable, even once an installation has replaced its file.
    const QByteArray executable("/proc/self/exe");
    const QByteArray command = kHoldOutputCommand.toUtf8(), path = QFile::encodeName(socketPath),
                     stateText = QByteArray::number(state), readyText = QByteArray::number(ready[1]);
    char* argv[] = {const_cast<char*>(executable.constData()), const_cast<char*>(command.constData()),
                    const_cast<char*>(path.constData()),       const_cast<char*>(stateText.constData()),
                    const_cast<char*>(readyText.constData()),  nullptr};
    char environmentPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {environmentPath, nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only what the holder needs crosses the exec (a socket the service manager handed over does not).
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        for (int fd : kept) ::fcntl(fd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(executable.constData(), argv, envp);
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(state);
    bool listening = false;
    if (child > 0) {
        pollfd answer{ready[0], POLLIN, 0};
        char byte = 0;
        listening = ::poll(&answer, 1, kReadyTimeoutMs) == 1 && ::read(ready[0], &byte, 1) == 1;
    }
    ::close(ready[0]);
    if (!listening) helperLog(QStringLiteral("Could not start the holder of the services' output"));
    return listening;
}

int runOutputHolder(const QStringList& arguments) {
    if (arguments.size() != 3) return EXIT_FAILURE;
    const QString socketPath = arguments[0];
    const int stateFd = arguments[1].toInt(), readyFd = arguments[2].toInt();
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<HandedOverService> services = decodeState(readWholeFile(stateFd), [](int fd) {
        if (fd < 0) return -1;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    });
    ::close(stateFd);

    sockaddr_un address{};
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !socketAddress(socketPath, address)) return EXIT_FAILURE;
    const QByteArray path = QFile::encodeName(socketPath);
    ::unlink(path.constData());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(listener, 4) != 0) {
        return EXIT_FAILURE;
    }
    const char byte = 1;
    (void)!::write(readyFd, &byte, 1);
    ::close(readyFd);

    // Per pipe: its service and the UTF-8 sequence a read cut in two.
    struct Stream {
        std::size_t service;
        QByteArray pending;
    };
    std::map<int, Stream> streams;
    for (std::size_t i = 0; i < services.size(); ++i) {
        for (int fd : {services[i].output, services[i].error})
            if (fd >= 0) streams.emplace(fd, Stream{i, {}});
    }
    auto forget = [&](int fd) {
        ::close(fd);
        streams.erase(fd);
        for (HandedOverService& service : services) {
            if (service.output == fd) service.output = -1;
            if (service.error == fd) service.error = -1;
        }
    };
    char buffer[65536];
    while (!streams.empty()) {
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const auto& [fd, stream] : streams) watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents) continue;
            const int fd = watched[i].fd;
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                forget(fd);
                continue;
            }
            Stream& stream = streams.at(fd);
            stream.pending.append(buffer, n);
            const qsizetype tail = incompleteUtf8Tail(stream.pending);
            QString& log = services[stream.service].log;
            log += QString::fromUtf8(stream.pending.left(stream.pending.size() - tail));
            keepLast(log);
            stream.pending = stream.pending.right(tail);
        }
        if (!watched[0].revents) continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        if (!peerIsRoot(connection)) {
            ::close(connection);
            continue;
        }
        // The message's descriptors: the state first, then the pipes in the order the state names them.
        std::vector<int> descriptors;
        const int state = memoryFileWith(encodeState(services, [&](int fd) {
            if (fd < 0) return -1;
            descriptors.push_back(fd);
            return int(descriptors.size());
        }));
        if (state < 0) {
            ::close(connection);
            continue;
        }
        descriptors.insert(descriptors.begin(), state);
        std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
        char payload = 1;
        iovec part{&payload, 1};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        const bool sent = ::sendmsg(connection, &message, MSG_NOSIGNAL) == 1;
        ::close(state);
        ::close(connection);
        // Sent, the pipes are the receiver's; otherwise this holder keeps reading them.
        if (sent) break;
    }
    ::close(listener);
    ::unlink(path.constData());
    return EXIT_SUCCESS;
}

std::vector<HandedOverService> receiveHandedOverServices(const QString& socketPath) {
    sockaddr_un address{};
    if (!socketAddress(socketPath, address)) return {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || !peerIsRoot(fd)) {
        ::close(fd);
        return {};
    }
    pollfd answer{fd, POLLIN, 0};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * kMaxDescriptors));
    char payload = 0;
    iovec part{&payload, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const bool received = ::poll(&answer, 1, kReadyTimeoutMs) == 1 && ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) == 1;
    ::close(fd);
    std::vector<int> descriptors;
    if (received) {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* data = reinterpret_cast<const int*>(CMSG_DATA(header));
            descriptors.insert(descriptors.end(), data, data + count);
        }
    }
    if (descriptors.empty()) return {};
    std::vector<bool> used(descriptors.size(), false);
    used[0] = true;
    std::vector<HandedOverService> services = decodeState(readWholeFile(descriptors[0]), [&](int index) {
        if (index < 1 || std::size_t(index) >= descriptors.size() || used[std::size_t(index)]) return -1;
        used[std::size_t(index)] = true;
        return descriptors[std::size_t(index)];
    });
    ::close(descriptors[0]);
    for (std::size_t i = 1; i < descriptors.size(); ++i)
        if (!used[i]) ::close(descriptors[i]);
    return services;
}

}  // namespace plix::helper
