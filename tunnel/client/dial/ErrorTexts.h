#pragma once
// The one-line texts of failed connections: operating-system errors with their symbolic names, DNS query
// descriptions, and TLS failures in OpenSSL's error-string form.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/client/dial/Connector.h"

namespace ravlin::dial {

// The system's message for the error (first letter upper-cased), or the error's own text without a number.
std::string strerror(const error_code& failure);
// strerror, with " (NAME)" for the error numbers users know by name.
std::string socketError(const error_code& failure);
std::string lookupMessage(std::string_view host, int family, LookupFailure error, bool otherFamilyAnswered);

// What a TLS handshake saw, beside its error.
struct HandshakeFailure {
    error_code error;
    long verifyResult = X509_V_OK;
    std::optional<std::vector<unsigned char>> firstRecordHeader;  // five bytes, when the first record was refused
    std::optional<int> alert;  // an alert the peer sent
    X509* leaf = nullptr;  // owned by the SSL object
    STACK_OF(X509) * chain = nullptr;
};
std::string handshakeMessage(const HandshakeFailure& failure, const TLSSettings* settings);
bool chainVerifies(X509* leaf, STACK_OF(X509) * chain, const TLSSettings* settings);
std::optional<std::string> peerNameMismatch(X509* certificate, std::string_view host);
std::string sslError(const std::vector<std::pair<int, std::string>>& entries);
std::string recordHeaderMessage(unsigned b0, unsigned b1, unsigned b2, unsigned b3, unsigned b4);
std::string alertMessage(int alert);
// Whether the peer has ended the connection (an orderly close or an error is waiting); no byte is consumed.
bool closedByPeer(int fd);

}  // namespace ravlin::dial
