#include "companions/mailserver/Sendmail.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "companions/mailserver/MailDelivery.h"

namespace mailserver {
namespace {

namespace fs = std::filesystem;

// sysexits.h
constexpr int exitDataError = 65, exitCannotCreate = 73, exitIoError = 74, exitTryAgain = 75, exitUsage = 64;

// The application's port from <base>/config/plix.json, as the application itself reads it.
int applicationPort(const fs::path& mailFolder) {
    std::ifstream in(tokenFileFor(mailFolder).parent_path().parent_path() / "plix.json");
    nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_object() && config.contains("apiPort") && config["apiPort"].is_number_integer()) {
        const auto port = config["apiPort"].get<long long>();
        if (port > 0 && port <= 65535) return static_cast<int>(port);
    }
    return 2304;
}

// The sender a local sendmail names when the caller gives none: the login at this host, so that a mail without a
// From line (a script's bare mail()) still says who sent it.
std::string defaultSender() {
    const passwd* account = ::getpwuid(::getuid());
    std::string login = account && account->pw_name ? account->pw_name : std::to_string(::getuid());
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
    return login + "@" + host;
}

}  // namespace

int runSendmail(const SendmailOptions& options) {
    Envelope envelope;
    bool dotEnds = true;
    for (std::size_t i = 0; i < options.arguments.size(); ++i) {
        const std::string& argument = options.arguments[i];
        if (argument == "-i" || argument == "-oi")
            dotEnds = false;
        else if (argument == "-f" || argument == "-F") {
            if (++i == options.arguments.size()) {
                std::cerr << "mailserver: " << argument << " needs a value" << std::endl;
                return exitUsage;
            }
            if (argument == "-f") envelope.sender = options.arguments[i];
        } else if (argument.rfind("-f", 0) == 0)
            envelope.sender = argument.substr(2);
        else if (argument == "--")
            continue;
        // -t (recipients from the headers, which the record reads anyway) and the other flags change nothing here.
        else if (argument.empty() || argument[0] != '-')
            envelope.recipients.push_back(argument);
    }

    if (envelope.sender.empty()) envelope.sender = defaultSender();

    MailFolder folder(options.attachments, options.storageLimit);
    if (auto full = folder.admit()) {
        std::cerr << "mailserver: " << *full << std::endl;
        return exitCannotCreate;
    }
    Spool spool = Spool::create(folder.path());
    // Lines end in CRLF in the kept message, as they arrive over SMTP.
    std::string pending;
    char chunk[65536];
    bool ended = false, failed = false;
    // False at the end of the message: a lone dot, unless -i, or a spool that could not be written.
    auto take = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (dotEnds && line == ".") return false;
        failed = !spool.append(line) || !spool.append("\r\n");
        return !failed;
    };
    while (!ended) {
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::cerr << "mailserver: could not read the message: " << std::strerror(errno) << std::endl;
            return exitIoError;
        }
        if (n == 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!take(std::string_view(pending).substr(start, end - start))) {
                ended = true;
                break;
            }
        }
        pending.erase(0, start);
        if (spool.size() + pending.size() > maxMessage) {
            std::cerr << "mailserver: the message is larger than " << (maxMessage >> 20) << " MiB" << std::endl;
            return exitDataError;
        }
    }
    if (!ended && !pending.empty()) take(pending);
    if (failed) {
        std::cerr << "mailserver: could not keep the message: " << std::strerror(errno) << std::endl;
        return exitIoError;
    }
    if (!folder.grow(spool.size())) {
        std::cerr << "mailserver: " << folder.fullMessage() << std::endl;
        return exitCannotCreate;
    }
    const HandOver result =
        handOver(spool, envelope, folder.path(), {applicationPort(folder.path()), readToken(folder.path())});
    if (!result.detail.empty()) std::cerr << "mailserver: " << result.detail << std::endl;
    switch (result.outcome) {
    case Outcome::delivered: return 0;
    case Outcome::tooLarge: return exitDataError;
    case Outcome::storageFailed: return exitIoError;
    case Outcome::unreachable:
    case Outcome::notOurs: break;
    }
    return exitTryAgain;
}

}  // namespace mailserver
