/*
 * Builds signed tool archives and runs the updater against them on temporary folders. Bytes go
 * through a SigningKey to become signature text, writeToolArchive packs both into a zip, and
 * ToolBench hands the updater the same key as the trusted one and as the signer its tools require.
 * Updaters made by one bench share its base folder, defaults and clock, so a later one finds what
 * an earlier one left. The bench's clock stands still until a test calls advance, which runs the
 * due timers before it returns.
 */
#pragma once
// The tool updater's tests: a throwaway Ed25519 signing key, zip archives written entry by entry (also the
// hostile ones a real packer would not write), a clock moved by hand and an updater on a private base folder.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <unistd.h>

#include "app/studio/updates/BundledToolUpdater.h"
#include "app/foundation/ChildFetch.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix::updates::testing {

inline QString tempDir(const char* prefix) { return QString::fromStdString(plix::testing::makeTempDir(prefix)); }

// The updater's GETs run in the built application's fetch child: this program is none.
inline const bool fetchesInBuiltApplication = [] {
    // Runs during static initialization, before any test starts. As an inline variable it is set
    // up once per program, even when several test files include this header.
    useFetchProgram(QStringLiteral(PLIX_APPLICATION), {QString::fromLatin1(fetchArgument)});
    return true;
}();

// A file that cannot be opened and an empty one both give an empty array, so tests that care about
// absence have to ask QFileInfo::exists.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders and replaces any earlier content. The fatal assertion needs a void
// function and leaves only this one, so the calling test goes on after a failed open.
inline void writeBytes(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    // Sets exactly these permissions, leaving none for group and others.
    if (executable) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Owns one OpenSSL key pair, generated anew for each object, so two instances serve as trusted
// signer and stranger.
class SigningKey {
public:
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        // key_ has to be null on entry: OpenSSL then allocates the key, and the destructor frees
        // it.
        EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
        // In and out: the room in the buffer before the call, the bytes written after it. A raw
        // Ed25519 public key is always 32 bytes.
        size_t length = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(publicKey.data()), &length);
        id = keyIdentifier(publicKey);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    // A copy would hold the same pointer, and both destructors would free it.
    SigningKey(const SigningKey&) = delete;

    // The <name>.sig text of these bytes.
    QByteArray signatureFile(const QByteArray& bytes) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        QByteArray signature(64, 0);
        size_t length = 64;
        // No digest is named because Ed25519 does its own hashing. OpenSSL signs with it only in
        // one call over the whole message, not in updates.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        EVP_MD_CTX_free(context);
        // Three lines with key and signature in hex. The text carries its own public key, so a
        // stranger's file is complete in itself and differs from a trusted one only in whose key
        // it names.
        return "key-id " + id.toLatin1() + "\npublic-key " + publicKey.toHex() + "\nsignature " + signature.toHex() +
               "\n";
    }
    TrustedKeys trusted() const { return {{id, publicKey}}; }

    QByteArray publicKey;
    QString id;

private:
    EVP_PKEY* key_ = nullptr;
};

// An aggregate whose defaults make {name, data} a regular file; a link leaves data empty and sets
// target.
struct Entry {
    QString name;
    QByteArray data;
    enum Kind { file, folder, symlink } kind = file;
    QString target;  // of a symlink
};

// Names and link targets are passed on as given, in list order, which is how a test gets
// "../../escaped" or an absolute path into an archive.
inline void writeZip(const QString& path, const QList<Entry>& entries) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.name.toUtf8().constData());
        if (entry.kind == Entry::folder) {
            archive_entry_set_filetype(header, AE_IFDIR);
            archive_entry_set_perm(header, 0755);
        } else if (entry.kind == Entry::symlink) {
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.target.toUtf8().constData());
            archive_entry_set_perm(header, 0777);
        } else {
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_perm(header, 0644);
            // The size belongs to the header, so it has to be set before the header is written.
            archive_entry_set_size(header, entry.data.size());
        }
        archive_write_header(writer, header);
        // Folders and links consist of their header alone.
        if (entry.kind == Entry::file) archive_write_data(writer, entry.data.constData(), size_t(entry.data.size()));
        archive_entry_free(header);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

// A tool's archive: the executable and its signature at the top level.
inline void writeToolArchive(const QString& path, const QString& name, const QByteArray& executable,
                             const SigningKey& key) {
    writeZip(path, {{name, executable}, {name + ".sig", key.signatureFile(executable)}});
}

inline QByteArray script(const QByteArray& body) { return "#!/bin/sh\n" + body + "\n"; }

// Time and timers moved by the test; timers fire on the calling (main) thread.
class ManualClock : public UpdaterClock {
public:
    double now() override { return time; }
    // Returns the function that cancels the timer. It holds a plain pointer to this clock, so it
    // must not be called after the clock is gone.
    std::function<void()> schedule(double seconds, bool repeating, std::function<void()> fire) override {
        const int id = ++next_;
        timers_[id] = {time + seconds, repeating ? seconds : 0, std::move(fire)};
        // Ids are not reused, so cancelling a timer that has already fired, or cancelling twice,
        // erases nothing.
        return [this, id] { timers_.erase(id); };
    }
    // Fires what falls due, in order of due time.
    void advance(double seconds) {
        // With a repeating timer of 4 seconds, advance(10) fires it at 4 and at 8, then leaves the
        // time at 10 and the timer due at 12.
        const double end = time + seconds;
        for (;;) {
            auto due = timers_.end();
            // Searched anew on every round because a callback may add or cancel timers. The strict
            // comparison lets the timer scheduled first win when two fall due together.
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.at <= end && (due == timers_.end() || it->second.at < due->second.at)) due = it;
            if (due == timers_.end()) break;
            // The callback sees its own due time as now(), and whatever it schedules counts from
            // there, possibly falling due within this same advance.
            time = due->second.at;
            // A copy, because the timer may be erased before or during the call. Re-arming also
            // comes first, so a repeating timer cancelled by its own callback stays cancelled.
            auto fire = due->second.fire;
            if (due->second.period > 0)
                due->second.at += due->second.period;
            else
                timers_.erase(due);
            fire();
        }
        time = end;
    }
    // A one-shot timer is no longer counted while its callback runs; a repeating one counts until
    // it is cancelled.
    int armed() const { return int(timers_.size()); }
    double time = 800000000;

private:
    struct Timer {
        double at;
        double period;
        std::function<void()> fire;
    };
    std::map<int, Timer> timers_;
    int next_ = 0;
};

// The table's tools, signed by the test's key.
inline QList<BundledTool> toolsSignedBy(const SigningKey& key) {
    QList<BundledTool> tools = BundledTool::all();
    // Changes this copy of the table only. Without it the test key's archives would be refused as
    // signed by someone else.
    for (BundledTool& tool : tools) tool.requiredTeamIdentifier = key.id;
    return tools;
}

inline BundledTool toolNamed(const QList<BundledTool>& tools, const QString& name) {
    for (const BundledTool& tool : tools)
        if (tool.executableName == name) return tool;
    // Marks the test as failed but lets it run on with an empty tool.
    ADD_FAILURE() << "no tool " << name.toStdString();
    return {};
}

// An updater of its own base folder, resources folder, defaults file and clock, with hosts the test sets.
struct ToolBench {
    // Passing a folder puts a second bench on an existing base; it still has a key, resources and
    // defaults of its own.
    explicit ToolBench(const QString& baseFolder = tempDir("base"))
        : base(baseFolder),
          resources(tempDir("resources")),
          defaults(tempDir("defaults") + "/defaults.plist"),
          clock(std::make_shared<ManualClock>()) {}

    std::unique_ptr<BundledToolUpdater> make(ToolUpdaterHost host = {}) {
        BundledToolUpdater::Options options;
        options.base = base;
        options.resources = resources;
        // A pointer to the bench's member, so the bench has to outlive the updater.
        options.defaults = &defaults;
        options.tools = tools;
        options.trustedKeys = key.trusted();
        options.updateKeys = updateKeys;
        options.clock = clock;
        options.host = std::move(host);
        options.observeWake = false;
        return std::make_unique<BundledToolUpdater>(std::move(options));
    }
    BundledTool tool(const QString& name) const { return toolNamed(tools, name); }
    // Every tool's archive in the resources, signed by the bench's key, with this executable.
    void packAll(const QByteArray& executable) const {
        for (const BundledTool& each : tools)
            writeToolArchive(resources + "/" + each.resourceName + ".zip", each.resourceName, executable, key);
    }
    QString tools_() const { return base + "/bin/tools"; }
    // An installed version folder written directly.
    void installDirectly(const QString& name, const QString& version, const QByteArray& bytes = script("exit 0")) {
        // Bypasses the installer: no signature is checked and no link is made.
        writeBytes(tools_() + "/versions/" + name + "/" + version + "/" + name, bytes, true);
    }
    // The link's own content, as readlink gives it.
    QString linkContent(const QString& name) const {
        char buffer[4096];
        // readlink does not end the text with a zero, so the returned length is used. A link whose
        // target is gone still gives its content; no link gives a null string.
        const ssize_t length = ::readlink(QFile::encodeName(tools_() + "/" + name).constData(), buffer, sizeof buffer);
        return length < 0 ? QString() : QString::fromLocal8Bit(buffer, length);
    }
    QStringList versionFolders(const QString& name) const {
        // Sorted as text and not as versions, so 0.10.0 comes before 0.9.0. A tool without a
        // folder gives an empty list.
        return QDir(tools_() + "/versions/" + name)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    SigningKey key;
    // The release key downloads must be signed with; none: the key above.
    TrustedKeys updateKeys;
    // Members are initialized in the order they are declared, so key has to stay above this line.
    QList<BundledTool> tools = toolsSignedBy(key);
    QString base;
    QString resources;
    platform::UserDefaults defaults;
    std::shared_ptr<ManualClock> clock;
};

}  // namespace plix::updates::testing
