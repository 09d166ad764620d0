// The mail-server companion of Plix: an SMTP server on 127.0.0.1 that accepts every mail of its own user, keeps its
// attachments in the attachment folder and hands the mail record to the Plix application over its dumps socket.
//   mailserver --port=2525 --attachmentStorage="<base>/Log/mail/" --websocketPort=2304
//              [--idleTimeout=<seconds>] [--maxConnections=<n>] [--storageLimit=<MiB>]
// The socket's token is the file config/studio-auth/dumps-token of the base folder above the attachment folder.
// With --sendmail it is instead the sendmail program of PHP's mail() (see Sendmail.h).
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "companions/mailserver/Sendmail.h"
#include "companions/mailserver/SmtpServer.h"

namespace {

std::string valueOf(const std::string& argument, const std::string& name) {
    std::string prefix = "--" + name + "=";
    if (argument.rfind(prefix, 0) != 0) return {};
    std::string value = argument.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// A positive whole number, or -1.
long long count(const std::string& text) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value > 0 ? value : -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    mailserver::ServerOptions options;
    bool sendmail = false;
    long long storageMiB = -1;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (auto v = valueOf(argument, "port"); !v.empty())
            options.port = std::atoi(v.c_str());
        else if (auto v = valueOf(argument, "attachmentStorage"); !v.empty())
            options.attachments = v;
        else if (auto v = valueOf(argument, "websocketPort"); !v.empty())
            options.websocketPort = std::atoi(v.c_str());
        else if (auto v = valueOf(argument, "idleTimeout"); !v.empty() && count(v) > 0)
            options.idleTimeout = std::chrono::seconds(count(v));
        else if (auto v = valueOf(argument, "maxConnections"); !v.empty() && count(v) > 0)
            options.maxConnections = std::size_t(count(v));
        else if (auto v = valueOf(argument, "storageLimit"); !v.empty() && count(v) > 0)
            storageMiB = count(v);
        else if (argument == "--sendmail")
            sendmail = true;
        else if (argument == "--version") {
            std::cout << "mailserver 1.0.0" << std::endl;
            return 0;
        } else if (sendmail) {
            rest.push_back(argument);
        } else {
            std::cerr << "Unknown argument: " << argument << std::endl;
            return 2;
        }
    }
    if (storageMiB > 0) options.storageLimit = std::uintmax_t(storageMiB) << 20;
    if (sendmail) {
        if (options.attachments.empty()) {
            std::cerr << "usage: mailserver --sendmail --attachmentStorage=FOLDER [-t] [-i] [-f SENDER] [RECIPIENT...]"
                      << std::endl;
            return 64;
        }
        return mailserver::runSendmail({options.attachments, options.storageLimit, rest});
    }
    if (options.attachments.empty() || options.port < 0 || options.port > 65535 || options.websocketPort <= 0 ||
        options.websocketPort > 65535) {
        std::cerr << "usage: mailserver --port=N --attachmentStorage=FOLDER --websocketPort=N" << std::endl;
        return 2;
    }
    return mailserver::runSmtpServer(options);
}
