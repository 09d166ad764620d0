/*
 * Brings a tool's zip archive to disk, proves what it is and places its executable in a folder of
 * its own version. downloadArchive saves the file; installArchive then takes it through digest,
 * extraction, signature check and a final rename, and clears up when one of these fails. Switching
 * the installed version in is left to the caller. The signature text has one parser, whether it
 * comes from a file beside the executable or straight out of the archive. Failures come back as
 * values, so a caller has to look at each result. The only state kept between calls is the two key
 * tables, each built on first use.
 */
#include "app/studio/updates/ToolArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <memory>

#include "app/base/Paths.h"
#include "app/services/AvailableService.h"
#include "app/foundation/ChildFetch.h"
#include "app/foundation/ServiceAddress.h"
#include "app/studio/updates/ToolSigningKey.h"

namespace plix::updates {

namespace {

ToolError installerError(int code, const QString& description) {
    return {ToolError::installerDomain, code, description};
}

ToolResult<> removeTree(const QString& path) {
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so links are asked about separately.
    // A path that is not there counts as removed.
    if (!info.exists() && !info.isSymLink()) return {};
    // A link to a folder is removed as a link; removeRecursively is kept for real folders, so the
    // target's contents stay.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed) return std::unexpected(ToolError::file(QStringLiteral("could not remove ") + path));
    return {};
}

ToolResult<> makeFolder(const QString& path) {
    if (!QDir().mkpath(path)) return std::unexpected(ToolError::file(QStringLiteral("could not create ") + path));
    return {};
}

// The key comes with the signature, so a match shows only that the bytes belong to that key.
// Whether the key is an accepted one is decided in verifyCodeSignature.
struct Signature {
    QString keyId;
    QByteArray publicKey;
    QByteArray signature;
};

// Reads lines of the form "name value". The line "key-id AB12" splits at its first blank into the
// name `key-id` and the value `AB12`. Lines without a blank and unknown names are skipped, and of
// a repeated name the last line wins.
std::optional<Signature> parseSignature(const QByteArray& text) {
    Signature read;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0) continue;
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1).trimmed();
        if (key == "key-id") read.keyId = QString::fromLatin1(value);
        if (key == "public-key") read.publicKey = QByteArray::fromHex(value);
        if (key == "signature") read.signature = QByteArray::fromHex(value);
    }
    // These are the raw sizes of an Ed25519 key and signature, that is, 64 and 128 hexadecimal
    // digits. fromHex skips characters that are not digits, so a damaged value shows up here as a
    // wrong length. A missing `key-id` passes and fails later against the team.
    if (read.publicKey.size() != 32 || read.signature.size() != 64) return std::nullopt;
    return read;
}

std::optional<Signature> readSignature(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return parseSignature(file.read(4096));
}

// The first 4 KiB of the archive's entry of that name; none when the archive or the entry cannot be read.
std::optional<QByteArray> archiveEntryHead(const QString& archive, const QString& name) {
    // The deleter closes and frees the reader on each return path below.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archive).constData(), 1 << 16) != ARCHIVE_OK)
        return std::nullopt;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        // The whole path inside the archive has to match, so an entry of that name in a subfolder
        // is passed over. If the name occurs twice, the first entry counts.
        if (QString::fromUtf8(archive_entry_pathname(entry)) != name) continue;
        QByteArray head(4096, Qt::Uninitialized);
        const la_ssize_t read = archive_read_data(reader.get(), head.data(), size_t(head.size()));
        if (read < 0) return std::nullopt;
        // A signature is normally shorter than the buffer; the cut drops the uninitialised tail
        // before the text is parsed.
        head.truncate(qsizetype(read));
        return head;
    }
    return std::nullopt;
}

bool ed25519Verifies(const QByteArray& publicKey, const QByteArray& signature, const QByteArray& message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing. It also has no
    // piecewise form in this interface, so the whole message must be in memory.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature: 0 is a mismatch and a negative value an error, so a plain
    // truth test would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

}  // namespace

ToolLayout ToolLayout::forBase(const QString& base) {
    QString tools = Paths::ensuredFolder(QStringLiteral("tools"), Paths::ensuredFolder(QStringLiteral("bin"), base));
    // The last character is the folder's closing "/", which ToolLayout's methods add themselves.
    tools.chop(1);
    return {tools};
}

// Ten hexadecimal digits are 40 bits, so equal ids do not prove equal keys. That is why
// verifyCodeSignature compares the whole key as well.
QString keyIdentifier(const QByteArray& publicKey) {
    const QByteArray digest = QCryptographicHash::hash(publicKey.toHex(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(10)).toUpper();
}

const TrustedKeys& builtInTrustedKeys() {
    static const TrustedKeys keys{{QStringLiteral(PLIX_TOOL_KEY_ID), QByteArray::fromHex(PLIX_TOOL_PUBLIC_KEY)}};
    return keys;
}

const TrustedKeys& releaseTrustedKeys() {
    static const TrustedKeys keys = [] {
        const QByteArray key = QByteArray::fromHex(PLIX_RELEASE_KEY_HEX);
        // The id is computed from the key, so it agrees with the one verifyCodeSignature works
        // out. A text that does not give 32 bytes yields an empty table, not an unusable key.
        return key.size() == 32 ? TrustedKeys{{keyIdentifier(key), key}} : TrustedKeys{};
    }();
    return keys;
}

ToolResult<QString> sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ToolError::file(file.errorString() + QStringLiteral(": ") + path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr qint64 piece = 4 * 1024 * 1024;
    for (;;) {
        const QByteArray data = file.read(piece);
        // An empty piece means either the end or a read error. Without the error test, a file that
        // broke off half-way would get the digest of its first part. A 10 MiB file is read as 4, 4
        // and 2 MiB, then an empty piece.
        if (data.isEmpty()) {
            if (file.error() != QFile::NoError)
                return std::unexpected(ToolError::file(file.errorString() + QStringLiteral(": ") + path));
            break;
        }
        hash.addData(data);
    }
    return QString::fromLatin1(hash.result().toHex());
}

ToolResult<> unzipArchive(const QString& archive, const QString& destination) {
    if (auto extracted = extractArchive(archive, destination, ArchiveFormat::zip); !extracted)
        return std::unexpected(
            ToolError::file(QStringLiteral("corrupt archive ") + archive + QStringLiteral(": ") + extracted.error()));
    return {};
}

// Works in two stages: first whether the bytes match the signature under the key it names, then
// whether that key is the one expected. A damaged file therefore reports code 2 even when its
// signer is also wrong.
ToolResult<> verifyCodeSignature(const QString& file, const QString& team, const TrustedKeys& keys) {
    const QString name = QFileInfo(file).fileName();
    const auto signature = readSignature(file + QStringLiteral(".sig"));
    QFile executable(file);
    if (!signature || !executable.open(QIODevice::ReadOnly) ||
        !ed25519Verifies(signature->publicKey, signature->signature, executable.readAll()))
        return std::unexpected(installerError(2, QStringLiteral("codesign verification failed for ") + name));
    // The id the file states counts only with the trusted key of that id: a key that merely shares a short id
    // is another team.
    const auto trusted = keys.constFind(team);
    // The stated id, the id computed from the key and the stored key must all agree. The lookup is
    // tested against constEnd before it is dereferenced.
    if (signature->keyId != team || keyIdentifier(signature->publicKey) != team || trusted == keys.constEnd() ||
        *trusted != signature->publicKey)
        return std::unexpected(installerError(3, name + QStringLiteral(" is not signed by team ") + team));
    return {};
}

// Compares an installed file with an archive without unpacking the executable: only the small
// signature entry is read from the zip.
bool archiveSignsFile(const QString& archive, const BundledTool& tool, const QString& file) {
    const auto head = archiveEntryHead(archive, tool.resourceName + QStringLiteral(".sig"));
    const auto signature = head ? parseSignature(*head) : std::nullopt;
    QFile installed(file);
    // readAll below takes the whole file into memory, so a file above the limit of 1 GiB counts as
    // different and is not read.
    if (!signature || !installed.open(QIODevice::ReadOnly) || installed.size() > archiveSizeLimit) return false;
    // Ed25519 holds over those bytes alone: any other content fails, whatever the version it is recorded as.
    return ed25519Verifies(signature->publicKey, signature->signature, installed.readAll());
}

// Everything up to the signature check happens in the extraction folder, so a rejected archive
// leaves an installed copy of the same version as it was. The version folder is touched only in
// the last steps.
ToolResult<> installArchive(const ToolLayout& layout, const BundledTool& tool, const QString& version,
                            const QString& archive, const std::optional<QString>& expectedChecksum, bool overwrite,
                            const TrustedKeys& keys) {
    // The version becomes part of several paths that are later deleted recursively, so it is
    // checked before the first of them is built.
    if (!isSafeFolderName(version))
        return std::unexpected(ToolError::file(QStringLiteral("refused version name ") + version));
    const QString versionFolder = layout.versionFolder(tool, version);
    const QString installed = layout.installedExecutable(tool, version);
    const QString extraction = layout.extractionFolder(tool, version);
    const QString extracted = extraction + '/' + tool.resourceName;
    // This success says nothing about the archive, which is not opened or even required to exist
    // in this case.
    if (QFileInfo::exists(installed) && !overwrite) return {};
    if (expectedChecksum) {
        const auto digest = sha256OfFile(archive);
        if (!digest) return std::unexpected(digest.error());
        // sha256OfFile gives bare lower-case digits, so "sha256:AB12…" is brought to "ab12…"
        // before the comparison.
        const QString expected = QString(*expectedChecksum).remove(QStringLiteral("sha256:")).toLower();
        if (*digest != expected)
            return std::unexpected(installerError(1, QStringLiteral("checksum mismatch for %1 %2: got %3, expected %4")
                                                         .arg(tool.executableName, version, *digest, expected)));
    }
    // Clears what an interrupted earlier installation of this version may have left, so that old
    // files cannot mix with the new ones.
    if (auto removed = removeTree(extraction); !removed) return removed;
    if (auto made = makeFolder(extraction); !made) return made;
    // A failure from here on removes the extraction folder and this installation's version folder. A working copy
    // of the same version is replaced only once the new one has passed every check.
    bool replacing = false;
    // The steps sit in a lambda so that each early return passes through the one clean-up after
    // it.
    auto steps = [&]() -> ToolResult<> {
        if (auto unzipped = unzipArchive(archive, extraction); !unzipped) return unzipped;
        const QFileInfo info(extracted);
        // isFile follows links, so a link to some other file would pass it; the second test
        // refuses that. The executable has to lie at the top of the archive under `resourceName`.
        if (!info.isFile() || info.isSymLink())
            return std::unexpected(ToolError::file(QStringLiteral("no such file: ") + tool.resourceName +
                                                   QStringLiteral(" in ") + archive));
        // Sets mode 0755 whatever the archive recorded, so the tool can be started and only its
        // owner can write to it.
        if (!QFile::setPermissions(extracted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                  QFile::ExeOther))
            return std::unexpected(ToolError::file(QStringLiteral("could not set the permissions of ") + extracted));
        if (tool.requiredTeamIdentifier)
            if (auto verified = verifyCodeSignature(extracted, *tool.requiredTeamIdentifier, keys); !verified)
                return verified;
        // Set before the removal, not after it: a removal that stops half-way leaves a folder that
        // the clean-up must also clear.
        replacing = true;
        if (auto removed = removeTree(versionFolder); !removed) return removed;
        if (auto made = makeFolder(versionFolder); !made) return made;
        // The rename also changes the name from `resourceName` to `executableName`. QFile::rename
        // does not replace an existing file, so the folder is emptied first. Other extracted
        // files, the signature among them, go with the extraction folder.
        if (!QFile::rename(extracted, installed))
            return std::unexpected(ToolError::file(QStringLiteral("could not move ") + extracted));
        return removeTree(extraction);
    };
    auto done = steps();
    if (!done) {
        removeTree(extraction);
        if (replacing) removeTree(versionFolder);
    }
    return done;
}

// Strict parsing keeps Qt from repairing a malformed address into a different one before it is
// judged.
bool isAllowedDownloadUrl(const QString& text) { return isSecureOrLoopbackAddress(QUrl(text, QUrl::StrictMode)); }

ToolResult<> downloadArchive(const QString& url, const QString& destination, qint64 limit) {
    if (!isAllowedDownloadUrl(url))
        return std::unexpected(ToolError::network(QStringLiteral("refused download address ") + url));
    if (auto made = makeFolder(QFileInfo(destination).absolutePath()); !made) return made;
    // The data goes to a side file and gets its real name only after a complete answer with status
    // 200, so a broken transfer never appears under `destination`.
    const QString partial = destination + QStringLiteral(".part");
    // Written by the child, which says so when it cannot.
    const auto fetched = fetchInChild({.url = url, .file = partial, .limit = limit});
    const std::expected<int, QString> status = answeredStatus(fetched);
    std::optional<ToolError> failure;
    // The file's failure is the disk's, not the network's.
    if (fetched && fetched->fileError)
        failure = ToolError::file(fetched->fileError.value_or(QString()));
    else if (!status)
        failure = ToolError::network(status.error());
    else if (*status != 200)
        failure = ToolError::network(QStringLiteral("bad server response (status %1)").arg(*status));
    if (failure) {
        QFile::remove(partial);
        return std::unexpected(*failure);
    }
    // QFile::rename does not overwrite, so an archive from an earlier attempt has to go first.
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return std::unexpected(ToolError::file(QStringLiteral("could not remove ") + destination));
    if (!QFile::rename(partial, destination))
        return std::unexpected(ToolError::file(QStringLiteral("could not move to ") + destination));
    return {};
}

}  // namespace plix::updates
