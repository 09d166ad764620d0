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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#include "helper/messages/HelperIdentity.h"
#include "platform/xpc/XpcServer.h"

namespace plix::helper {

// What the installation recorded about the application allowed to connect.
struct AuthorizedClients {
    QString executablePath;  // ExecutablePath
    QList<uid_t> userIds;  // UserIDs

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

// Changes to files and to the folders above them, as the kernel reports them when they happen: with none waiting,
// nothing on a watched path has changed since the watches were set, and no status of its files needs taking.
class ChangeWatch {
public:
    ChangeWatch() = default;
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;
    ~ChangeWatch() { clear(); }

    // Starts over, watching each absolute path's file and every folder above it. False (and nothing watched) when
    // a watch cannot be set, e.g. for a part that is a link.
    bool watch(const QList<QByteArray>& paths);
    // Nothing that bears on a watched path has happened since the watches were set.
    bool quiet();
    bool active() const { return fd_ >= 0; }
    void clear();

private:
    int fd_ = -1;
    // Per folder watched, the names in it that lie on a watched path; other entries of the folder do not matter.
    std::map<int, std::set<QByteArray>> names_;
};

// What the check reads per connection, kept while the files stay the same: the record of authorized clients and
// the identity embedded in the application's executable. Any change of either file's identity reads it afresh.
class ClientCheckCache {
public:
    explicit ClientCheckCache(std::chrono::nanoseconds settle = kSettleTime) : settle_(settle) {}

    std::expected<AuthorizedClients, QString> record(const QString& path);

    // The running executable is the one accepted before, at the same path, and neither it nor any folder above it
    // has changed since: its check needs no more than the status of those files, or none while the watch is quiet.
    bool acceptedUnchanged(const QString& path, const struct stat& running);

    // Whether the record and the accepted executable's path are taken on the watch's word now.
    bool watching();
    // The watch's generation while it is taken at its word: it moves with every change on the watched paths,
    // and there is none while the files are looked at in full.
    std::optional<std::uint64_t> quietGeneration();

private:
    friend class ClientRequirement;
    bool identityAccepted(const FileIdentity& executable);
    void acceptIdentity(const FileIdentity& executable, const QString& path, std::optional<HeldChain> chain);
    // Whether to hold the folders again for an accepted identity whose held ones no longer match (or were not
    // settled when it was accepted): at most once per settling time, so that a folder that keeps changing costs
    // the full check no more than that.
    bool chainRetryDue(const timespec& now);
    // The watch is set at the start of a check, before the files are looked at, so that a full check passing after
    // it proves the files it watches unchanged until its first event. Under mutex_.
    void armWatch(const QString& recordPath);
    void dropWatch();
    // A full look at the executable and the folders above it passed: with the record's full look since the watch
    // was set too, and nothing changed since, the next checks take both on the watch's word.
    void passedInFull(const QString& path, const FileIdentity& executable, std::uint64_t generation);
    // Counts the watches set and dropped: a look that began under one generation proves nothing for another.
    std::uint64_t watchGeneration();
    void trustWatchIfQuiet(const QString& path);  // under mutex_

    const std::chrono::nanoseconds settle_;
    std::mutex mutex_;
    std::optional<std::pair<FileIdentity, AuthorizedClients>> record_;
    std::optional<FileIdentity> acceptedExecutable_;
    QString acceptedPath_;
    std::optional<HeldChain> acceptedChain_;  // the path and every folder above it, when none is a link
    std::optional<timespec> lastChainRetry_;
    ChangeWatch watch_;
    QString watchedRecord_, watchedExecutable_;
    bool recordCheckedUnderWatch_ = false;  // the record passed its full look since the watch was set
    bool watchTrusted_ = false;  // the record and the executable's path passed it too
    std::uint64_t watchGeneration_ = 0;
    std::optional<std::pair<QString, QString>> watchFailedFor_;  // the record's and the executable's paths
    std::chrono::steady_clock::time_point watchFailedAt_{};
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
