/*
 * Plays the web server's side of FastCGI for one request per connection. The whole request is
 * built in memory as a series of records and sent before anything is read. Then answer records are
 * read one at a time until the end-request record arrives, which is the one way to a normal
 * return. Output and error records go into the same string in order of arrival.
 */
#include "phpext/tests/FastCgiClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace plix::testing {

namespace {

enum RecordType : uint8_t { kBeginRequest = 1, kEndRequest = 3, kParams = 4, kStdin = 5, kStdout = 6, kStderr = 7 };
constexpr uint16_t kRequestId = 1;

void appendRecord(std::string& out, RecordType type, const std::string& content) {
    // Version 1, type, request id, content length, padding length and a reserved byte; two-byte
    // numbers go high byte first. A content of 300 bytes gives the length bytes 1 and 44.
    uint8_t header[8] = {1,
                         type,
                         kRequestId >> 8,
                         kRequestId & 0xff,
                         static_cast<uint8_t>(content.size() >> 8),
                         static_cast<uint8_t>(content.size() & 0xff),
                         0,
                         0};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out += content;
}

// A length below 128 takes one byte. A longer one takes four, high byte first, with the top bit
// set as the mark: 300 becomes 80 00 01 2c in hex.
void appendLength(std::string& out, size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
    } else {
        out += static_cast<char>((length >> 24) | 0x80);
        out += static_cast<char>((length >> 16) & 0xff);
        out += static_cast<char>((length >> 8) & 0xff);
        out += static_cast<char>(length & 0xff);
    }
}

void writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            throw std::runtime_error("FastCGI write failed");
        }
        done += static_cast<size_t>(n);
    }
}

// False means the stream ended or failed first; the buffer may then be partly filled.
bool readExactly(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string fastCgiRequest(const std::string& socketPath, const std::map<std::string, std::string>& params) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || socketPath.size() >= sizeof address.sun_path) {
        throw std::runtime_error("FastCGI socket path unusable");
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect to " + socketPath);
    }

    std::string request;
    appendRecord(request, kBeginRequest, std::string("\0\1\0\0\0\0\0\0", 8));  // responder role, close when done
    std::string encoded;
    for (const auto& [name, value] : params) {
        // Both lengths come before both strings, so the name and value need no separator.
        appendLength(encoded, name.size());
        appendLength(encoded, value.size());
        encoded += name + value;
    }
    appendRecord(request, kParams, encoded);
    // An empty record ends its stream, so these two tell the application that parameters and body
    // are complete.
    appendRecord(request, kParams, "");
    appendRecord(request, kStdin, "");
    writeAll(fd, request);

    std::string output;
    unsigned char header[8];
    while (readExactly(fd, reinterpret_cast<char*>(header), sizeof header)) {
        size_t length = (header[4] << 8) | header[5];
        // Padding is read along with the content, or the next header would start in the wrong
        // place. With length 5 and padding 3, eight bytes are read and five kept.
        std::string content(length + header[6], '\0');
        if (!readExactly(fd, content.data(), content.size())) {
            break;
        }
        content.resize(length);
        if (header[1] == kStdout || header[1] == kStderr) {
            output += content;
        } else if (header[1] == kEndRequest) {
            close(fd);
            return output;
        }
    }
    close(fd);
    throw std::runtime_error("FastCGI response ended early");
}

}  // namespace plix::testing
