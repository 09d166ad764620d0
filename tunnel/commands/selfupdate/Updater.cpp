/*
 * Replaces an installed program with a newer release from a download server. Auto runs the whole
 * chain: Latest reads the version from latest.json, compare decides whether it is newer, writable
 * tries the target folder, Download returns the new program's bytes and Install puts them in
 * place. Download checks the signature of the digest list, then the archive's digest against that
 * list, and only then unpacks, so this order must stay. Network access goes through fetch, which
 * shares one transfer with the curl callbacks. Failures come back as Error values.
 */
#include "tunnel/commands/selfupdate/Updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/host/Host.h"
#include "tunnel/php/core/Strings.h"

// POSIX leaves this declaration to the program. verify passes it on so that the child runs with
// the same environment.
extern char** environ;

namespace ravlin::selfupdate {

namespace {

// Builds an ordinary error with the flag off; updateFile sets the flag when the folder refuses the
// new file.
Error fail(std::string message) { return Error{std::move(message), false}; }

// Writes the high four bits first, so byte 0xAB gives "ab". The digits are lower case, which is
// why checksum lowers the listed digests before they are compared.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Changes ASCII letters only, independent of the locale.
std::string lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return text;
}

// Decodes base64 after dropping spaces and line ends. Empty text, a length that is not a multiple
// of four and characters outside the alphabet all give nullopt.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string clean;
    for (char ch : text)
        if (ch != '\n' && ch != '\r' && ch != ' ') clean += ch;
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. A 32-byte key is 44 characters ending
    // in "=", which decodes to 33 bytes, so one has to be cut off.
    std::size_t padding = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
    out.resize(std::size_t(n) - padding);
    return out;
}

// A plain https address, or http to this machine itself (the tests' update server).
bool allowedAddress(const std::string& address) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // With no flags set, curl refuses an address that lacks a scheme instead of guessing one.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    // curl allocates both strings and leaves them null on failure; they are copied here so that
    // they can be freed before the checks return.
    std::string s = scheme ? scheme : "", h = host ? host : "";
    curl_free(scheme);
    curl_free(host);
    if (s == "https") return !h.empty();
    return s == "http" && (h == "localhost" || h == "[::1]" || h.starts_with("127."));
}

// A version as a path segment: letters, digits and ".+-_", no "..".
bool plainVersion(const std::string& version) {
    // A version stands between slashes in the download address, so ".." must not appear, and a
    // slash fails the character test below.
    if (version.empty() || version.size() > 64 || version.find("..") != std::string::npos) return false;
    for (char ch : version)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '+' && ch != '_')
            return false;
    return true;
}

// State of one download, shared by fetch and its two callbacks. The caller sets limit and either
// memory or file as the target; the callbacks fill in the rest. It must outlive the curl call,
// which holds a pointer to it.
struct transfer {
    std::size_t limit = 0;
    std::size_t received = 0;
    bool tooLarge = false;
    std::string statusLine;
    std::string* memory = nullptr;
    std::FILE* file = nullptr;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::size_t n = size * count;
    // Checked before anything is stored, so the target never grows past the limit. Returning a
    // count other than n makes curl abort the transfer, and tooLarge lets fetch tell this case
    // from a failed write.
    if (t->received + n > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    t->received += n;
    if (t->memory) t->memory->append(data, n);
    if (t->file && std::fwrite(data, 1, n, t->file) != n) return 0;
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::string line(data, size * count);
    // Each response starts with its own status line, so after redirects the last one remains.
    // "HTTP/1.1 404 Not Found" is kept as "404 Not Found" for the error message.
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::size_t space = line.find(' ');
        t->statusLine = space == std::string::npos ? line : line.substr(space + 1);
    }
    return size * count;
}

// Removes the folder and its contents when it goes out of scope, whichever return is taken. An
// empty path means no folder was made, and nothing is removed.
struct tempFolder {
    std::string path;
    ~tempFolder() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Hashes the file in blocks of 64 KiB, so a large archive is not held in memory. It gives nullopt
// when the file cannot be opened.
std::optional<std::string> sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short and ends the loop, but its gcount bytes still
        // belong to the digest.
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), std::size_t(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex(digest, length);
}

// Tells whether a member name is empty, absolute or has ".." as a whole segment. "a/../b" is
// refused, while "a..b" passes because its only segment is not exactly "..".
bool unsafePath(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (name.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..") return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// "/usr/bin/ravlin" gives "/usr/bin", "/ravlin" gives "/" and a bare "ravlin" gives ".".
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file with the update pattern in the folder; the descriptor is open for writing.
std::expected<std::pair<std::string, int>, Error> updateFile(const std::string& folder) {
    std::string pattern = folder + "/.ravlin-update-XXXXXX";
    // mkstemp writes the final name into pattern and creates the file for its owner alone. The
    // caller has to close the descriptor and remove or rename the file.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        // errno is saved first because building the strings below could change it.
        int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS) return std::unexpected(Error{std::string(notWritableText), true});
        return std::unexpected(fail(std::strerror(e)));
    }
    return std::pair{pattern, fd};
}

}  // namespace

// Builds an Updater for the current system. An empty base or publicKey selects the built-in value,
// and a key that does not decode to exactly 32 bytes is an error, so no Updater comes back without
// a usable key length.
std::expected<Updater, Error> New(const std::string& base, const std::string& running, const std::string& publicKey) {
    Updater u;
    // Trailing slashes are cut off below because Latest and Download add their own.
    u.URL = base.empty() ? std::string(defaultURL) : base;
    while (!u.URL.empty() && u.URL.back() == '/') u.URL.pop_back();
    u.OS = platform::host::osName();
    u.Arch = platform::host::goArchitecture();
    u.UserAgent = "Ravlin/" + running;
    auto key = base64Decode(publicKey.empty() ? releaseKey : std::string_view(publicKey));
    if (!key || key->size() != 32) return std::unexpected(fail("the update key is not a base64 Ed25519 public key"));
    u.PublicKey = *key;
    return u;
}

std::string Updater::ArchiveName() const { return "ravlin_" + OS + "_" + Arch + ".tar.gz"; }

namespace {

// Runs one GET and delivers the body through t. It returns nullopt only for a finished transfer
// with status 200. After an error the target may hold part of a body or the server's error page,
// so callers have to discard it.
std::optional<Error> fetch(const Updater& u, const std::string& address, transfer& t) {
    if (!allowedAddress(address))
        return fail("could not reach the download server: only https addresses are used: " + address);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    char buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, u.UserAgent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, buffer);
    // Keeps curl from using signals for its timeouts, which could disturb other threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, long(u.timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // The first address may be http to this machine, but a redirect may lead to https only.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // This stops a body whose announced size is already too large; onBody catches one that
    // announces no size.
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.limit));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    CURLcode rc = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    std::string reason = buffer[0] ? buffer : curl_easy_strerror(rc);
    // The order of these checks picks the message. Exceeding the limit also shows up as a curl
    // write error, so it comes first; status 0 means that no HTTP answer arrived; a bad status is
    // reported before a broken transfer.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return fail(address + " is larger than expected");
    if (status == 0) return fail("could not reach the download server: " + reason);
    if (status != 200) return fail("the download server answered " + t.statusLine + " for " + address);
    if (rc != CURLE_OK) return fail("could not download " + address + ": " + reason);
    return std::nullopt;
}

}  // namespace

// Downloads into memory, for the small files. The body is returned just when fetch succeeded, so a
// partial one is never seen.
std::expected<std::string, Error> Updater::get(const std::string& address, std::size_t limit) const {
    std::string body;
    transfer t;
    t.limit = limit;
    t.memory = &body;
    if (auto e = fetch(*this, address, t)) return std::unexpected(*e);
    return body;
}

std::optional<Error> Updater::getFile(const std::string& address, std::size_t limit, const std::string& path) const {
    // The "x" makes fopen fail if the path already exists, so an existing file is never
    // overwritten.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wbx"), std::fclose);
    if (!file) return fail("could not download " + address + ": " + std::strerror(errno));
    transfer t;
    t.limit = limit;
    t.file = file.get();
    if (auto e = fetch(*this, address, t)) return e;
    // Writes out what is still buffered and reports an error such as a full disk; the result of
    // the fclose in the deleter is ignored.
    if (std::fflush(file.get()) != 0) return fail("could not download " + address + ": " + std::strerror(errno));
    return std::nullopt;
}

std::expected<std::string, Error> Updater::Latest() const {
    auto body = get(URL + "/latest.json", jsonLimit);
    if (!body) return std::unexpected(body.error());
    // Parsing without exceptions gives a discarded value for bad JSON. That is not an object, so
    // it ends in the same error as a missing version.
    auto json = nlohmann::json::parse(*body, nullptr, false);
    if (json.is_object() && json.contains("version") && json["version"].is_string()) {
        std::string version = json["version"].get<std::string>();
        // The version becomes part of the download paths.
        if (plainVersion(version)) return version;
    }
    return std::unexpected(fail("the download server's latest.json has no version"));
}

// Finds the digest for a file name in sha256sum format, with lines such as "ab12  name" or "ab12
// *name", where the star marks binary mode. Lines without exactly two fields are skipped, the
// first match wins, and nullopt means the name is not listed.
std::optional<std::string> checksum(std::string_view list, const std::string& name) {
    std::istringstream lines{std::string(list)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 65536) continue;
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string field; fields >> field;) parts.push_back(field);
        if (parts.size() != 2) continue;
        std::string file = parts[1];
        if (file.starts_with("*")) file.erase(0, 1);
        if (file == name) return lower(parts[0]);
    }
    return std::nullopt;
}

// Checks a raw 64-byte Ed25519 signature over data. Wrong lengths and OpenSSL failures count as
// invalid, never as an exception.
bool verifySignature(std::string_view data, std::string_view signature, const std::string& publicKey) {
    if (signature.size() != 64 || publicKey.size() != 32) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; for the same reason the
    // data is verified in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Fetches one release and returns the program's bytes. The version goes into the address
// unchanged, so it must be a plain path segment such as Latest returns.
std::expected<std::string, Error> Updater::Download(const std::string& version) const {
    std::string folder = URL + "/" + version + "/";
    auto sums = get(folder + "SHA256SUMS", jsonLimit);
    if (!sums) return std::unexpected(sums.error());
    // The digest list counts only when the release key signed it.
    auto signature = get(folder + "SHA256SUMS.sig", signatureLimit);
    if (!signature) return std::unexpected(signature.error());
    if (!verifySignature(*sums, *signature, PublicKey))
        return std::unexpected(fail("the signature of SHA256SUMS for version " + version + " is not valid"));
    std::string name = ArchiveName();
    auto listed = checksum(*sums, name);
    if (!listed) return std::unexpected(fail("version " + version + " has no build for " + OS + "/" + Arch));

    // Declared before the archive is fetched, so each return below deletes the download. The path
    // is filled in only once mkdtemp has succeeded.
    tempFolder downloads;
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ravlin-download-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(fail("could not download " + name + ": " + std::strerror(errno)));
    downloads.path = pattern;
    std::string archive = downloads.path + "/" + name;
    if (auto e = getFile(folder + name, archiveLimit, archive)) return std::unexpected(*e);
    auto digest = sha256File(archive);
    // An archive that could not be opened for hashing is treated like a wrong digest.
    if (!digest || *digest != *listed)
        return std::unexpected(fail("the checksum of " + name + " does not match SHA256SUMS"));
    return extract(archive, name, std::string(BinaryName));
}

// Reads a gzipped tar and returns the bytes of one regular file whose name matches exactly;
// "./ravlin" would not match "ravlin". Nothing is written to disk. The first match is kept, but
// the loop goes on to check the remaining names.
std::expected<std::string, Error> extract(const std::string& archivePath, const std::string& archiveName,
                                          const std::string& executableName) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(fail("could not open " + archiveName + ": " + archive_error_string(reader.get())));
    std::optional<std::string> found;
    for (;;) {
        archive_entry* entry = nullptr;
        int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        // libarchive's codes fall as they get worse, so a warning still lets the entry be read and
        // anything below it ends the extraction.
        if (next < ARCHIVE_WARN)
            return std::unexpected(fail("could not read " + archiveName + ": " + archive_error_string(reader.get())));
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        // Every member is looked at: an archive with a path that leaves its folder is not trusted at all.
        if (unsafePath(name)) return std::unexpected(fail(archiveName + " holds the unsafe path " + quote(name)));
        if (found || name != executableName || archive_entry_filetype(entry) != AE_IFREG) continue;
        // The size in the header allows an early refusal; the loop below counts the real bytes
        // too, because the header may carry no size.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(archiveLimit))
            return std::unexpected(
                fail("could not read " + archiveName + ": " + executableName + " is larger than expected"));
        std::string bytes;
        char buffer[1 << 16];
        for (;;) {
            la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (n < 0)
                return std::unexpected(
                    fail("could not read " + archiveName + ": " + archive_error_string(reader.get())));
            if (n == 0) break;
            if (bytes.size() + std::size_t(n) > archiveLimit)
                return std::unexpected(
                    fail("could not read " + archiveName + ": " + executableName + " is larger than expected"));
            bytes.append(buffer, std::size_t(n));
        }
        found = std::move(bytes);
    }
    if (!found) return std::unexpected(fail(archiveName + " has no " + executableName));
    return *found;
}

// Tests the folder by really creating and deleting a file in it. Replacing the program by rename
// needs write access to the folder, not to the old file. Auto calls this before the download, so
// that a refused folder costs no large transfer.
std::optional<Error> writable(const std::string& folder) {
    auto created = updateFile(folder);
    if (!created) return created.error();
    ::close(created->second);
    if (::unlink(created->first.c_str()) != 0) return fail(std::strerror(errno));
    return std::nullopt;
}

std::expected<std::string, Error> Executable() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || path.empty()) return std::unexpected(fail("cannot find executable path"));
    constexpr std::string_view deleted = " (deleted)";
    // Linux adds this suffix once the running file has been replaced or deleted, as Install does.
    // Without the cut the path would name no file.
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

// Runs the new program with --version and accepts it only if it exits with 0 and prints exactly
// "Ravlin " and the version, apart from surrounding white space. This catches a build that cannot
// run here before it replaces the working one.
std::optional<Error> verify(const std::string& path, const std::string& version) {
    int pipefd[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copy on standard
    // output does stay open there.
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return fail("the downloaded client does not run: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads its own process group, so that the kill on timeout also reaches processes it
    // has started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string program = path, a1 = "--version", a2 = "--no-ansi";
    char* argv[] = {program.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(pipefd[1]);
    // posix_spawn returns the error number itself, so rc is used and not errno. The parent has
    // closed its write end by now; otherwise read would never see the end of the output.
    if (rc != 0) {
        ::close(pipefd[0]);
        return fail("the downloaded client does not run: " + std::string(std::strerror(rc)));
    }
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timedOut = false;
    for (;;) {
        // The remaining time is worked out anew on each round, so interruptions and slow output
        // cannot stretch the 30 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past this size the output is still read but dropped, so the child does not block on a
        // full pipe.
        if (output.size() < 65536) output.append(buffer, std::size_t(n));
    }
    ::close(pipefd[0]);
    if (timedOut) ::kill(-pid, SIGKILL);
    int status = 0;
    // Collects the child after a kill too, so that no zombie process remains; an interrupted wait
    // is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut) return fail("the downloaded client does not run: it did not finish within 30 seconds");
    if (WIFSIGNALED(status))
        return fail("the downloaded client does not run: signal: " + std::string(strsignal(WTERMSIG(status))));
    if (WEXITSTATUS(status) != 0)
        return fail("the downloaded client does not run: exit status " + std::to_string(WEXITSTATUS(status)));
    std::string trimmed = output;
    const char* space = " \t\r\n\v\f";
    trimmed.erase(
        0, trimmed.find_first_not_of(space) == std::string::npos ? trimmed.size() : trimmed.find_first_not_of(space));
    trimmed.erase(trimmed.find_last_not_of(space) + 1);
    if (trimmed != "Ravlin " + version)
        return fail("the downloaded client reports " + quote(trimmed) + " instead of version " + version);
    return std::nullopt;
}

// Writes the new program to a temporary file, makes it executable, has verify run it and renames
// it into place. Up to the rename the installed program is untouched. A leftover file ending in
// ".old" is removed first, and a failure to do so is ignored.
std::optional<Error> Install(const std::string& executable, const std::string& bytes, const std::string& version) {
    ::unlink((executable + ".old").c_str());
    // The file has to be in the same folder because rename cannot cross file systems.
    auto created = updateFile(folderOf(executable));
    if (!created) return created.error();
    auto [path, fd] = *created;
    // Every failure after this point goes through here, so the temporary file does not stay
    // behind.
    auto failWith = [&](Error e) {
        ::unlink(path.c_str());
        return e;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            return failWith(fail(std::strerror(e)));
        }
        written += std::size_t(n);
    }
    // The file must be closed before verify, since Linux refuses to run a program that is still
    // open for writing. close can also report a late write error.
    if (::close(fd) != 0) return failWith(fail(std::strerror(errno)));
    // mkstemp gave the file no execute permission, which verify and later users need.
    if (::chmod(path.c_str(), 0755) != 0) return failWith(fail(std::strerror(errno)));
    if (auto e = verify(path, version)) return failWith(*e);
    // Put beside the old file, then renamed over it: one atomic replacement; the running process keeps its image.
    if (::rename(path.c_str(), executable.c_str()) != 0) return failWith(fail(std::strerror(errno)));
    return std::nullopt;
}

// Does a full update if there is one. An empty result means there was nothing to do, an error with
// an empty version means Latest failed, an error with a version means that update failed, and a
// version alone means it was installed.
Updater::AutoResult Updater::Auto(const std::string& executable, const std::string& running) const {
    // Paths with these folders belong to a package manager's installation, which is left alone.
    if (executable.find("/Cellar/") != std::string::npos || executable.find("/Caskroom/") != std::string::npos)
        return {};
    auto latest = Latest();
    if (!latest) return {"", latest.error()};
    // Equal or older versions stop here, so the server cannot cause a downgrade.
    if (compare(*latest, running) <= 0) return {};
    if (auto e = writable(folderOf(executable))) return {*latest, *e};
    auto bytes = Download(*latest);
    if (!bytes) return {*latest, bytes.error()};
    if (auto e = Install(executable, *bytes, *latest)) return {*latest, *e};
    return {*latest, std::nullopt};
}

namespace {

bool wholeNumber(std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Compares digit strings without converting them, so a number of any length cannot overflow. Once
// leading zeros are gone the longer one is larger: "010" against "9" becomes "10" against "9" and
// gives 1.
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Returns -1, 0 or 1. A leading "v" is ignored and the dotted parts are compared as numbers, so
// "v1.10.0" is above "1.9.0". Missing or non-numeric parts count as 0, which makes "1.2" equal to
// "1.2.0".
int compare(std::string_view a, std::string_view b) {
    if (a.starts_with('v')) a.remove_prefix(1);
    if (b.starts_with('v')) b.remove_prefix(1);
    auto cut = [](std::string_view v) {
        // Splits at the first dash only, so "1.0.0-rc-1" has the prerelease part "rc-1".
        std::size_t dash = v.find('-');
        if (dash == std::string_view::npos) return std::pair{v, std::string_view()};
        return std::pair{v.substr(0, dash), v.substr(dash + 1)};
    };
    auto [coreA, preA] = cut(a);
    auto [coreB, preB] = cut(b);
    auto partsA = php::Explode(".", coreA), partsB = php::Explode(".", coreB);
    for (std::size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        std::string_view x = i < partsA.size() && wholeNumber(partsA[i]) ? partsA[i] : "0";
        std::string_view y = i < partsB.size() && wholeNumber(partsB[i]) ? partsB[i] : "0";
        if (int c = compareNumbers(x, y)) return c;
    }
    if (preA == preB) return 0;
    // With equal numbers, the version without a prerelease part is the newer one: "1.0.0" is above
    // "1.0.0-rc.1".
    if (preA.empty()) return 1;
    if (preB.empty()) return -1;
    return comparePrerelease(preA, preB);
}

// Compares part by part and stops at the first difference. Two numbers compare by value, so "rc.2"
// is below "rc.10"; any other pair compares as text.
int comparePrerelease(std::string_view a, std::string_view b) {
    auto partsA = php::Explode(".", a), partsB = php::Explode(".", b);
    for (std::size_t i = 0; i < std::min(partsA.size(), partsB.size()); ++i) {
        int c = 0;
        if (wholeNumber(partsA[i]) && wholeNumber(partsB[i])) {
            c = compareNumbers(partsA[i], partsB[i]);
        } else {
            int raw = partsA[i].compare(partsB[i]);
            c = raw < 0 ? -1 : raw > 0 ? 1 : 0;
        }
        if (c) return c;
    }
    if (partsA.size() == partsB.size()) return 0;
    // All shared parts were equal, so the longer list is the newer one: "rc.1" is above "rc".
    return partsA.size() > partsB.size() ? 1 : -1;
}

// Puts text in double quotes for an error message and escapes control characters, so that names
// from an archive or a child's output cannot break the line or drive the terminal. Byte 27 becomes
// \x1b.
std::string quote(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: as negative chars, the bytes of UTF-8 letters would fall below
    // 0x20 and be escaped.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch < 0x20 || ch == 0x7f) {
            out += fmt::format("\\x{:02x}", ch);
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

}  // namespace ravlin::selfupdate
