#pragma once
// Updates the program from the download server: the newest version from latest.json, its digest list with an
// Ed25519 signature checked against the release key, the archive checked against the list before it is opened, the
// executable taken from it only when every member's path is safe, and the candidate run for its version before it
// is renamed over the running executable.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ravlin::selfupdate {

struct Error {
    std::string message;
    bool notWritable = false;  // no file can be created in the executable's folder for lack of permission
};

inline constexpr std::string_view notWritableText = "not writable";
inline constexpr std::string_view BinaryName = "ravlin";
inline constexpr std::size_t jsonLimit = 1 << 20;
inline constexpr std::size_t signatureLimit = 1024;
inline constexpr std::size_t archiveLimit = 200u << 20;
// The release key, as base64 of its 32 raw bytes: the maker's, unless the build names another
// (PLIX_RELEASE_PUBLIC_KEY, which sets RAVLIN_RELEASE_KEY for every file that includes this one).
#ifdef RAVLIN_RELEASE_KEY
inline constexpr std::string_view releaseKey = RAVLIN_RELEASE_KEY;
#else
inline constexpr std::string_view releaseKey = "UisBhEOORtZlCeptK/B2AGOt9BRGOqRDuXOGK5S7rVA=";
#endif
inline constexpr std::string_view defaultURL = "https://downloads.ravlin.tarvimox.de/ravlin/client";

struct Updater {
    std::string URL;
    std::chrono::seconds timeout{300};
    std::string OS;
    std::string Arch;
    std::string UserAgent;
    std::string PublicKey;  // raw Ed25519 public key

    std::expected<std::string, Error> Latest() const;
    std::string ArchiveName() const;
    std::expected<std::string, Error> Download(const std::string& version) const;
    std::expected<std::string, Error> get(const std::string& address, std::size_t limit) const;
    // Streams the body into the file, at most limit bytes.
    std::optional<Error> getFile(const std::string& address, std::size_t limit, const std::string& path) const;

    struct AutoResult {
        std::string version;  // the newer version found, when one was
        std::optional<Error> error;
    };
    AutoResult Auto(const std::string& executable, const std::string& running) const;
};

// base: empty for the default; publicKey: base64 of the raw key, empty for the release key.
std::expected<Updater, Error> New(const std::string& base, const std::string& running,
                                  const std::string& publicKey = "");

std::optional<std::string> checksum(std::string_view list, const std::string& name);
std::expected<std::string, Error> extract(const std::string& archivePath, const std::string& archiveName,
                                          const std::string& executableName);
bool verifySignature(std::string_view data, std::string_view signature, const std::string& publicKey);
std::optional<Error> writable(const std::string& folder);
std::expected<std::string, Error> Executable();
std::optional<Error> Install(const std::string& executable, const std::string& bytes, const std::string& version);
std::optional<Error> verify(const std::string& path, const std::string& version);
int compare(std::string_view a, std::string_view b);
int comparePrerelease(std::string_view a, std::string_view b);
// A text in double quotes with quotes, backslashes and unprintable bytes escaped.
std::string quote(std::string_view text);

}  // namespace ravlin::selfupdate
