#pragma once
// The requirement a connecting client must satisfy, in its Linux form. The text comes from the helper's embedded
// information list, e.g.
//   anchor installed and identifier "de.tarvimox.plix" and info [CFBundleVersion] >= "1.0.0"
// "anchor installed": the client runs as a user recorded at install, from the executable recorded at install,
// which (with every folder above it) belongs to root and is writable by nobody else. "identifier" and
// "info [CFBundleVersion]" are read from the property list embedded in that executable.
// This keeps out other users and other programs; it cannot keep out code that runs inside the genuine
// application's process, which is why the root routes accept only fixed command forms.
#include <QList>
#include <QString>

#include <chrono>
#include <ctime>
#include <expected>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

#include "helper/messages/HelperIdentity.h"
#include "platform/xpc/XpcServer.h"

namespace plix::helper {

// What the installation recorded about the application allowed to connect.
struct AuthorizedClients {
    QString executablePath;   // ExecutablePath
    QList<uid_t> userIds;     // UserIDs

    // The record must belong to root and be writable by nobody else. `checked`, when given, receives the status
    // of the file that was read.
    static std::expected<AuthorizedClients, QString> load(const QString& path, struct stat* checked = nullptr);
};

// What tells one version of a file from another: a replaced file has another inode, a rewritten one another size or
// change time, a changed owner or mode another change time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    timespec changed{}, modified{};

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity& other) const;
};

// Whether what was read of a file may be kept under its identity: a file changed within the file system's timestamp
// granularity of the moment `before` (taken ahead of its status) could change again with every field the same.
// One second is well above the coarsest clock tick that file timestamps are taken from.
inline constexpr std::chrono::nanoseconds kSettleTime = std::chrono::seconds(1);
bool settledBefore(const struct stat& info, const timespec& before, std::chrono::nanoseconds settle = kSettleTime);

class ClientRequirement;

// The executable's path from "/" down, each part with the identity it had when the executable was accepted. Every
// folder is held open, so that a check looks each name up in the folder verified just before it: the same walk a
// full path makes, one name per system call instead of the whole path again for every folder.
class HeldChain {
public:
    // None when the path is not absolute and canonical, or a part of it is a link or has not settled.
    static std::optional<HeldChain> open(const QString& path, const timespec& before, std::chrono::nanoseconds settle);
    HeldChain(HeldChain&& other) noexcept : links_(std::move(other.links_)) { other.links_.clear(); }
    HeldChain& operator=(HeldChain&& other) noexcept;
    HeldChain(const HeldChain&) = delete;
    HeldChain& operator=(const HeldChain&) = delete;
    ~HeldChain();

    // Every part still resolves to what it was, and the last is the running executable.
    bool unchanged(const FileIdentity& running) const;

private:
    struct Link {
        QByteArray name;  // "/" for the first
        FileIdentity identity;
        int folder = -1;  // held open for a folder, -1 for the executable
    };
    HeldChain() = default;
    void closeFolders();
    QList<Link> links_;
};

// What the check reads per connection, kept while the files stay the same: the record of authorized clients and
// the identity embedded in the application's executable. Any change of either file's identity reads it afresh.
class ClientCheckCache {
public:
    explicit ClientCheckCache(std::chrono::nanoseconds settle = kSettleTime) : settle_(settle) {}

    std::expected<AuthorizedClients, QString> record(const QString& path);

    // The running executable is the one accepted before, at the same path, and neither it nor any folder above it
    // has changed since: its check needs no more than the status of those files.
    bool acceptedUnchanged(const QString& path, const struct stat& running);

private:
    friend class ClientRequirement;
    bool identityAccepted(const FileIdentity& executable);
    void acceptIdentity(const FileIdentity& executable, const QString& path, std::optional<HeldChain> chain);
    // Whether to hold the folders again for an accepted identity whose held ones no longer match (or were not
    // settled when it was accepted): at most once per settling time, so that a folder that keeps changing costs
    // the full check no more than that.
    bool chainRetryDue(const timespec& now);

    const std::chrono::nanoseconds settle_;
    std::mutex mutex_;
    std::optional<std::pair<FileIdentity, AuthorizedClients>> record_;
    std::optional<FileIdentity> acceptedExecutable_;
    QString acceptedPath_;
    std::optional<HeldChain> acceptedChain_;  // the path and every folder above it, when none is a link
    std::optional<timespec> lastChainRetry_;
};

class ClientRequirement {
public:
    static std::expected<ClientRequirement, QString> parse(const QString& text);

    // With a cache, the identity of an executable that passed once is not read again while the file stays the same.
    std::expected<void, QString> check(const platform::xpc::PeerCredentials& peer, const AuthorizedClients& clients,
                                       ClientCheckCache* cache = nullptr) const;

    const std::optional<QString>& identifier() const { return identifier_; }
    const std::optional<HelperVersion>& minimumVersion() const { return minimumVersion_; }

private:
    std::optional<QString> identifier_;
    std::optional<HelperVersion> minimumVersion_;
};

// Owned by root and writable by neither group nor others: the path itself and every folder above it.
std::expected<void, QString> checkRootOwnedChain(const QString& path);

}  // namespace plix::helper
