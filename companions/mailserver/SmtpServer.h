#pragma once
// The SMTP side of the mail-server companion: a listener on 127.0.0.1 and [::1] that serves only its own user's
// connections, a bounded number at a time, each with a deadline for every wait on the client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace mailserver {

struct ServerOptions {
    int port = 2525;
    std::filesystem::path attachments;  // <base>/Log/mail/
    int websocketPort = 2304;
    std::chrono::seconds idleTimeout{120};  // for each command, and each wait inside a message
    std::size_t maxConnections = 64;
    std::size_t maxMailsInProgress = 8;
    std::uintmax_t storageLimit = std::uintmax_t(2) << 30;
};

// Serves until the listener fails; the exit status. Ends at once (1) when it cannot have [::1] at the port on a
// machine with IPv6 loopback.
int runSmtpServer(const ServerOptions& options);

// The dialogue on one connected socket, as the listener serves each client, with a mail folder of its own: what
// the dialogue's fuzzer drives without a listener. Returns when the client quits, goes or times out.
void serveSmtpConnection(int fd, const ServerOptions& options);

}  // namespace mailserver
