/*
 * Answers GET requests below /dist/ from a folder on disk and fills that folder with miniature
 * releases. The constructor binds and listens before its thread starts, so url() is valid once the
 * object exists. The thread handles connections one at a time until the destructor sets stopping_
 * and joins it. publish() runs on the caller's thread and shares only the folder with serve(), so
 * a release can be added while the mirror runs.
 */
#include "tests/integration/FakeNodeMirror.h"

#include "platform/host/Host.h"
#include "tests/support/TempHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plix::testing {

FakeNodeMirror::FakeNodeMirror(std::string root) : root_(std::move(root)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, which lets the kernel pick a free one; getsockname
    // then writes the picked port back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("fake mirror: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeNodeMirror::~FakeNodeMirror() {
    // The join comes before the close, so the loop never polls a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string FakeNodeMirror::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/dist"; }

void FakeNodeMirror::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long an idle loop takes to notice stopping_.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counts accepted connections, so requests answered with 404 are included.
        ++requests_;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, size_t(got));
        }
        std::istringstream line(request);
        std::string method, target;
        line >> method >> target;
        std::string body;
        std::string status = "404 Not Found";
        const std::string prefix = "/dist/";
        if (method == "GET" && target.rfind(prefix, 0) == 0 && target.find("..") == std::string::npos) {
            // "/dist/v1/a.txt" becomes root_ + "/v1/a.txt". A held request occupies the only
            // serving thread, so later connections wait too; testing stopping_ there lets the
            // destructor's join return.
            const std::string path = root_ + "/" + target.substr(prefix.size());
            while (!stopping_ && ::access((path + ".hold").c_str(), F_OK) == 0) ::usleep(20000);
            std::ifstream file(path, std::ios::binary);
            if (file) {
                body.assign(std::istreambuf_iterator<char>(file), {});
                status = "200 OK";
            }
        }
        const std::string response = "HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
        size_t sent = 0;
        // send may take only part of a large archive, so the rest is offered again. MSG_NOSIGNAL
        // turns a client that hung up into an error, not a SIGPIPE that ends the test process.
        while (sent < response.size()) {
            const ssize_t put = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += size_t(put);
        }
        ::close(client);
    }
}

std::string FakeNodeMirror::publish(const std::string& version, const std::string& npmVersion) const {
    const std::string top = "node-" + version + "-linux-" + platform::host::nodeArchitecture();
    const std::string staging = makeTempDir("release");
    const std::string folder = root_ + "/" + version;
    std::filesystem::create_directories(staging + "/" + top + "/bin");
    std::filesystem::create_directories(staging + "/" + top + "/lib/node_modules/npm");
    std::filesystem::create_directories(folder);
    writeFile(staging + "/" + top + "/bin/node", "#!/bin/sh\necho " + version + "\n");
    ::chmod((staging + "/" + top + "/bin/node").c_str(), 0755);
    writeFile(staging + "/" + top + "/lib/node_modules/npm/package.json",
              "{\n  \"name\": \"npm\",\n  \"version\": \"" + npmVersion + "\"\n}\n");
    const std::string archive = folder + "/" + top + ".tar.gz";
    // Running sha256sum inside the folder puts the bare archive name in the list, without a path.
    // The redirection replaces the list, so it names only the archive published last for that
    // version.
    const std::string command = "tar -czf '" + archive + "' -C '" + staging + "' '" + top + "' && cd '" + folder +
                                "' && sha256sum '" + top + ".tar.gz' > SHASUMS256.txt";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("fake mirror: cannot publish " + version);
    return archive;
}

}  // namespace plix::testing
