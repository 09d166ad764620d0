/*
 * Builds X.509 certificates with OpenSSL, writes them and their keys as PEM files, and runs
 * `openssl s_server` on them as a child process. A test usually makes a certificate, writes both
 * files and passes their paths to TLSServer. The constructor returns after the child has named its
 * port or its output has ended; the destructor ends and reaps the child.
 */
#include "tunnel/client/tests/support/Certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace ravlin::testing {

X509* makeCertificate(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    // The counter is shared by all calls and atomic, so certificates made in one process get
    // different serial numbers, even from several threads.
    static std::atomic<long> serial{1};
    X509* cert = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // The offset is in seconds from now: the default -1 day gives -86400, so the certificate is
    // already valid, and 30 days give 2592000.
    X509_gmtime_adj(X509_getm_notBefore(cert), spec.fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.untilDays * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    const std::string& field = spec.cn.empty() ? "O" : "CN";
    const std::string& value = spec.cn.empty() ? "Test" : spec.cn;
    X509_NAME_add_entry_by_txt(subject, field.c_str(), MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself, so the subject must be filled in before this
    // line.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here is freed at once.
    auto add = [&](int nid, const std::string& text) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, text.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (spec.ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!spec.san.empty()) add(NID_subject_alt_name, spec.san);
    // The signature covers the fields and extensions above, so signing comes last.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

void writePem(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

void writePem(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    // With no cipher the key is written unencrypted, so a reader needs no passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

TLSServer::TLSServer(const std::string& cert, const std::string& key, std::vector<std::string> extra) {
    int out[2], in[2];
    pipe(out);
    // s_server ends a connection when its input ends: it gets a pipe that stays open.
    pipe(in);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // Port 0: s_server binds a port of the kernel's choice and names it, so no other test can take it first.
    std::string accept = "127.0.0.1:0";
    std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", accept, "-cert", cert, "-key", key};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Once the parent drops its copy of the write end, a child that exits early ends the read loop
    // below instead of blocking it.
    close(out[1]);
    close(in[0]);
    in_ = in[1];
    std::string seen;
    char buf[256];
    const std::string mark = "ACCEPT 127.0.0.1:";
    while (seen.find(mark) == std::string::npos || seen.find('\n', seen.find(mark)) == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    auto at = seen.find(mark);
    // A port of 0 means that the output ended before the mark appeared.
    port_ = at == std::string::npos ? 0 : std::atoi(seen.c_str() + at + mark.size());
    out_ = out[0];
}

TLSServer::~TLSServer() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    close(out_);
    close(in_);
}

}  // namespace ravlin::testing
