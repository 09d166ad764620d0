#pragma once
// The sidecar tools' folder layout under <base>/bin/tools, and the archive installer: download, SHA-256 digest,
// extraction with the zip-slip and link checks of the catalogue installs, the signature check and the move into
// the version folder.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include "app/studio/updates/BundledTool.h"

namespace plix::updates {

// The installer's own failures have the domain "BundledToolUpdater" and codes 1 (checksum mismatch),
// 2 (signature verification failed) and 3 (wrong signing team); the others name their source.
struct ToolError {
    QString domain;
    int code = 0;
    QString description;
    static inline const QString installerDomain = QStringLiteral("BundledToolUpdater");
    static ToolError file(const QString& description) { return {QStringLiteral("file"), 0, description}; }
    static ToolError network(const QString& description) { return {QStringLiteral("network"), 0, description}; }
};

template <typename T = void>
using ToolResult = std::expected<T, ToolError>;

struct ToolLayout {
    QString tools;  // <base>/bin/tools, no trailing "/"

    // <base>/bin/tools, made with its parents.
    static ToolLayout forBase(const QString& base);
    QString link(const BundledTool& tool) const { return tools + '/' + tool.executableName; }
    QString temporaryLink(const BundledTool& tool) const { return tools + "/." + tool.executableName + ".link"; }
    QString versionsFolder(const BundledTool& tool) const { return tools + "/versions/" + tool.executableName; }
    QString versionFolder(const BundledTool& tool, const QString& version) const {
        return versionsFolder(tool) + '/' + version;
    }
    QString installedExecutable(const BundledTool& tool, const QString& version) const {
        return versionFolder(tool, version) + '/' + tool.executableName;
    }
    QString stateFile(const BundledTool& tool) const { return tools + "/." + tool.executableName + ".state.json"; }
    QString staging() const { return tools + "/.staging"; }
    QString stagedArchive(const BundledTool& tool, const QString& version) const {
        return staging() + '/' + tool.executableName + '-' + version + ".zip";
    }
    QString extractionFolder(const BundledTool& tool, const QString& version) const {
        return tools + "/." + tool.executableName + '-' + version + ".tmp";
    }
};

// The keys a tool's signature may come from, by key id ("team"): the application's built-in key unless a test
// set others. A key is 32 raw bytes of an Ed25519 public key.
using TrustedKeys = QMap<QString, QByteArray>;
const TrustedKeys& builtInTrustedKeys();
// The key a downloaded archive must be signed with, by its id: the release key the build names
// (PLIX_RELEASE_PUBLIC_KEY). Empty when it names none: downloads are then checked as the carried archives are.
const TrustedKeys& releaseTrustedKeys();
// The id of a key: the first 10 hexadecimal digits, in capitals, of the SHA-256 of its lower-case hexadecimal text.
QString keyIdentifier(const QByteArray& publicKey);

// 64 lower-case hexadecimal digits, read in 4 MiB pieces.
ToolResult<QString> sha256OfFile(const QString& path);
// Into an existing folder; absolute paths, "..", and links leaving the folder are refused.
ToolResult<> unzipArchive(const QString& archive, const QString& destination);
// Checks <file>.sig beside the file: its signature over the file with the key it names (else code 2), and that
// key is the trusted key of `team` (else code 3).
ToolResult<> verifyCodeSignature(const QString& file, const QString& team,
                                 const TrustedKeys& keys = builtInTrustedKeys());
// Whether the archive's signature of the tool's executable holds over the file, that is, whether the file has the
// bytes the archive carries. An archive, signature or file that cannot be read counts as not.
bool archiveSignsFile(const QString& archive, const BundledTool& tool, const QString& file);
// The version must be a safe folder name. With overwrite false and the executable already there it returns at once.
ToolResult<> installArchive(const ToolLayout& layout, const BundledTool& tool, const QString& version,
                            const QString& archive, const std::optional<QString>& expectedChecksum, bool overwrite,
                            const TrustedKeys& keys = builtInTrustedKeys());

// One GET saved at the destination: https only (http only to a loopback address), status 200 only, at most
// `limit` bytes. Made by the fetch child (ChildFetch.h); blocks the calling thread until it ends.
inline constexpr qint64 archiveSizeLimit = qint64(1) << 30;
ToolResult<> downloadArchive(const QString& url, const QString& destination, qint64 limit = archiveSizeLimit);
// Whether a URL may be fetched by the updater: https, or http to 127.0.0.1, ::1 or localhost.
bool isAllowedDownloadUrl(const QString& url);

}  // namespace plix::updates
