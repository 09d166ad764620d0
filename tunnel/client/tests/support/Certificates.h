#pragma once
// Keys and certificates made in memory for TLS tests.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace ravlin::testing {

struct TestKey {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ~TestKey() { EVP_PKEY_free(key); }
};

struct CertSpec {
    std::string cn;  // empty: the subject holds only an organisation
    std::string san;  // subject alternative names, "DNS:a.test,IP:127.0.0.1"; empty for none
    bool ca = false;
    long fromDays = -1, untilDays = 30;  // validity, in days from now
};

// A certificate signed by the issuer, or by its own key without one; the caller frees it.
X509* makeCertificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey);
void writePem(const std::string& path, X509* cert);
void writePem(const std::string& path, EVP_PKEY* key);

// `openssl s_server` with a certificate, ready once it printed ACCEPT.
class TLSServer {
public:
    TLSServer(const std::string& cert, const std::string& key, std::vector<std::string> extra = {});
    ~TLSServer();
    std::string port() const { return std::to_string(port_); }

private:
    int port_ = 0;
    int pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

}  // namespace ravlin::testing
