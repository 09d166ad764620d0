/*
 * Decides whether a connecting process may use the helper. The requirement text is parsed into
 * clauses, the record of authorized clients is loaded, and the peer's running executable is
 * compared with the recorded one before its embedded identity is read. A cache shortens later
 * checks: a chain of held folders confirms the path by status alone, and kernel change events can
 * replace even that. With a cache, record() comes before check(), since record() sets the watch
 * that check() then learns to trust. The mutex is released during the full file reads, so a
 * generation number tells whether the watch stayed the same meanwhile.
 */
#include "helper/ClientRequirement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/messages/RegularFile.h"

namespace plix::helper {

namespace {

// Reads errno when called, so nothing that may set errno again belongs between the failed call and
// this one.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Mode 0755 passes, 0775 fails for its group write bit, and a shared folder with 1777 fails too:
// the sticky bit makes no exception.
std::expected<void, QString> checkOwnership(const struct stat& info, const QString& what) {
    if (info.st_uid != 0) return std::unexpected(what + QStringLiteral(" does not belong to root"));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return std::unexpected(what + QStringLiteral(" is writable by others than root"));
    return {};
}

// Closes the descriptor on every return path of the scope. One per descriptor: a copy would close
// it twice.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Links are resolved first, then the walk climbs from the real file to the root: for /opt/plix/app
// it looks at that file, /opt/plix, /opt and /. The first part that fails ends the walk and is
// named in the error.
std::expected<void, QString> checkRootOwnedChain(const QString& path) {
    char* resolved = ::realpath(path.toLocal8Bit().constData(), nullptr);
    if (!resolved) return std::unexpected(path + QStringLiteral(": ") + errnoText());
    QString current = QString::fromLocal8Bit(resolved);
    std::free(resolved);
    for (;;) {
        struct stat info {};
        if (::lstat(current.toLocal8Bit().constData(), &info) != 0)
            return std::unexpected(current + QStringLiteral(": ") + errnoText());
        if (auto ok = checkOwnership(info, current); !ok) return ok;
        // The root folder is its own parent, so without this exit the loop would not end. It comes
        // after the ownership test, so "/" is tested as well.
        if (current == QStringLiteral("/")) return {};
        current = QFileInfo(current).absolutePath();
    }
}

// The status tested and the bytes read both come from one open descriptor, so swapping the path in
// between cannot mix two files. Any malformed part refuses the whole record.
std::expected<AuthorizedClients, QString> AuthorizedClients::load(const QString& path, struct stat* checked) {
    auto opened = openRegularFile(path, O_NOFOLLOW);
    if (!opened) return std::unexpected(QStringLiteral("no record of authorized clients at ") + opened.error());
    const int fd = opened->fd;
    FdCloser closer{fd};
    const struct stat& info = opened->info;
    // Filled before the tests below, so the caller may get a status even when loading fails.
    if (checked) *checked = info;
    if (auto ok = checkOwnership(info, path); !ok) return std::unexpected(ok.error());
    // Bounds the buffer allocated next; a record of exactly 65536 bytes still passes.
    if (info.st_size > 64 * 1024) return std::unexpected(path + QStringLiteral(" is too large"));
    QByteArray bytes(static_cast<qsizetype>(info.st_size), '\0');
    // One read must deliver the whole size. An error (-1) or a file that shrank since its status
    // was taken ends here as well.
    if (::read(fd, bytes.data(), static_cast<size_t>(bytes.size())) != bytes.size())
        return std::unexpected(path + QStringLiteral(": short read"));
    auto list = parsePropertyList(bytes);
    if (!list) return std::unexpected(path + QStringLiteral(": ") + list.error().description());
    AuthorizedClients clients;
    const QVariant executable = list->value(QStringLiteral("ExecutablePath"));
    // A missing key gives an invalid QVariant, whose type is not QString, so it is refused here
    // too.
    if (executable.typeId() != QMetaType::QString || !QDir::isAbsolutePath(executable.toString())) {
        return std::unexpected(path + QStringLiteral(": ExecutablePath must be an absolute path"));
    }
    clients.executablePath = executable.toString();
    const QVariant users = list->value(QStringLiteral("UserIDs"));
    if (users.typeId() != QMetaType::QVariantList)
        return std::unexpected(path + QStringLiteral(": UserIDs must be a list"));
    for (const QVariant& user : users.toList()) {
        // The largest number accepted is 4294967294. The next one is uid_t's -1, which system
        // calls use for "no user", and a larger one would be cut to another user's number by the
        // cast. An empty list loads, but check() then refuses everyone.
        if (user.typeId() != QMetaType::ULongLong || user.toULongLong() > 0xFFFFFFFEull) {
            return std::unexpected(path + QStringLiteral(": UserIDs must hold user numbers"));
        }
        clients.userIds.append(static_cast<uid_t>(user.toULongLong()));
    }
    return clients;
}

// The values follow the order in which the fields are declared. The two times have the same type,
// so swapping them would compile unnoticed.
FileIdentity FileIdentity::of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mode, info.st_uid, info.st_gid, info.st_ctim, info.st_mtim};
}

// timespec has no comparison of its own, hence the seconds and nanoseconds apart. The access time
// is not part of the identity, since merely reading a file can move it.
bool FileIdentity::operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mode == o.mode && owner == o.owner &&
           group == o.group && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

namespace {

// {2 s, 5 ns} becomes 2000000005. A 64-bit value holds about 292 years on either side of 1970.
long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The wall clock, because it is compared with file timestamps, which a steady clock could not be.
timespec realNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

// The later of the two times decides. With a settling time of 1 s and `before` at 100.0 s, a file
// last changed at 98.5 s has settled, one changed at 99.5 s has not.
bool settledBefore(const struct stat& info, const timespec& before, std::chrono::nanoseconds settle) {
    const long long latest = std::max(nanoseconds(info.st_ctim), nanoseconds(info.st_mtim));
    // A clock set back makes the difference small or negative: nothing is kept then.
    return nanoseconds(before) - latest >= settle.count();
}

// Closing the inotify descriptor ends all its watches. The names go with it, because watch numbers
// mean something only for the descriptor that gave them.
void ChangeWatch::clear() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    names_.clear();
}

// All or nothing: one inotify descriptor serves every path, and any failure closes it, so a watch
// that is active covers all the paths asked for.
bool ChangeWatch::watch(const QList<QByteArray>& paths) {
    clear();
    // Non-blocking, so that quiet() can empty the queue and return instead of waiting for the next
    // event.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    // Folders: what replaces, removes or renames an entry, and a change of the folder's own owner or mode. Files:
    // any write or change of status too. A link anywhere on the path is not followed, so its watch fails.
    constexpr std::uint32_t folderEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    constexpr std::uint32_t fileEvents =
        IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    for (const QByteArray& path : paths) {
        if (!path.startsWith('/') || path.size() < 2) {
            clear();
            return false;
        }
        // From the top down, so that a folder replaced while its watch is set shows in the watch of the one above.
        qsizetype end = 0;
        // For "/opt/app" the first round watches "/" for the name "opt" (next is 4), the second
        // watches "/opt" for "app" (next is -1), and the -1 ends the loop.
        while (end >= 0) {
            const qsizetype next = path.indexOf('/', end + 1);
            const QByteArray folder = end == 0 ? QByteArrayLiteral("/") : path.left(end);
            const QByteArray name = path.mid(end + 1, next < 0 ? -1 : next - end - 1);
            const int wd = ::inotify_add_watch(fd_, folder.constData(), folderEvents);
            // The name is empty after a doubled or trailing slash, as in "/opt//app" or "/opt/".
            if (wd < 0 || name.isEmpty()) {
                clear();
                return false;
            }
            // inotify returns the same number for a folder already watched, so paths that share a
            // folder gather their names in one set: "/" may hold both "etc" and "opt".
            names_[wd].insert(name);
            end = next;
        }
        const int wd = ::inotify_add_watch(fd_, path.constData(), fileEvents);
        // A number already known means the file is listed twice, or is a folder watched for
        // another path. Adding it has replaced the event mask of that earlier watch, so the whole
        // set is given up.
        if (wd < 0 || names_.contains(wd)) {
            clear();
            return false;
        }
        // Creates an entry without names, which lets the test above recognize this file if it
        // comes up again.
        names_[wd];
    }
    // A link as the last part would be watched in place of the file it leads to. Looked at after the watches are
    // set, so that a link put in place later shows as a change.
    for (const QByteArray& path : paths) {
        char* resolved = ::realpath(path.constData(), nullptr);
        // Besides links this refuses "." and ".." parts, which the watches above would have
        // accepted.
        const bool canonical = resolved && path == resolved;
        std::free(resolved);
        if (!canonical) {
            clear();
            return false;
        }
    }
    return true;
}

// Empties the event queue, passing over events for unrelated entries. True comes only from a read
// that finds nothing waiting; any doubt, an unexpected read error included, counts as a change.
bool ChangeWatch::quiet() {
    if (fd_ < 0) return false;
    // Aligned because the bytes are read as inotify_event, and large enough for an event with the
    // longest file name, without which the read would fail.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in length: len counts the name with its zero padding. `event` still
            // points at the current one after the step, and building a QByteArray from its name
            // stops at the first zero.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto found = names_.find(event->wd);
            // A lost event, a watch gone, the folder or file itself changed, or an entry on a watched path.
            if (found == names_.end() || event->len == 0 || (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) ||
                found->second.contains(QByteArray(event->name))) {
                // Until it is set again, so that a later look does not miss what this one found.
                clear();
                return false;
            }
        }
    }
}

// Leaves a watch that covers both paths alone, since setting it anew would throw away the trust it
// has earned.
void ClientCheckCache::armWatch(const QString& recordPath) {
    if (watch_.active() && watchedRecord_ == recordPath && watchedExecutable_ == acceptedPath_) return;
    dropWatch();
    // The executable's path is known from an earlier check; before that there is nothing to save.
    if (acceptedPath_.isEmpty()) return;
    // Paths the watch cannot cover (a link on one, or no watches left) are tried again at most once a second, so
    // that their checks cost little more than they did without it.
    const std::pair<QString, QString> paths{recordPath, acceptedPath_};
    // Steady time, so that setting the wall clock neither stretches nor skips the pause between
    // attempts.
    const auto now = std::chrono::steady_clock::now();
    if (watchFailedFor_ == paths && now - watchFailedAt_ < std::chrono::seconds(1)) return;
    if (watch_.watch({recordPath.toLocal8Bit(), acceptedPath_.toLocal8Bit()})) {
        watchedRecord_ = recordPath;
        watchedExecutable_ = acceptedPath_;
        watchFailedFor_.reset();
    } else {
        // The failure is tied to these two paths; if either changes, the next attempt is made at
        // once.
        watchFailedFor_ = paths;
        watchFailedAt_ = now;
    }
}

// The generation moves even when no watch was set, so a look still running in another thread
// cannot count for a later watch. Both flags rest on the watch and fall with it. The caller holds
// mutex_.
void ClientCheckCache::dropWatch() {
    ++watchGeneration_;
    watch_.clear();
    watchTrusted_ = false;
    recordCheckedUnderWatch_ = false;
}

// When quiet() finds a change it closes the watch but leaves watchTrusted_ set; the answer stays
// false, since a closed watch is not quiet.
bool ClientCheckCache::watching() {
    std::lock_guard lock(mutex_);
    return watchTrusted_ && watch_.quiet();
}

// Two equal numbers from separate calls mean that one and the same watch stayed quiet between
// them, because setting another always raises the number first.
std::optional<std::uint64_t> ClientCheckCache::quietGeneration() {
    std::lock_guard lock(mutex_);
    if (watchTrusted_ && watch_.quiet()) return watchGeneration_;
    return std::nullopt;
}

// Tries the cheapest proof first: the trusted watch, then an unchanged file identity, then a full
// load. The lock is not held while the file is looked at, so the generation noted at the start
// decides whether the result may count for the watch.
std::expected<AuthorizedClients, QString> ClientCheckCache::record(const QString& path) {
    const timespec before = realNow();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (watchTrusted_ && watchedRecord_ == path && record_ && watch_.quiet()) return record_->second;
        // Trust that did not lead to a return above is void, as is a watch that saw a change.
        // Dropping it here makes armWatch() start afresh, and both looks have to pass again.
        if (watchTrusted_ || !watch_.quiet()) dropWatch();
        armWatch(path);
        generation = watchGeneration_;
    }
    // Only a look that began under the watch still set counts for it.
    auto underWatch = [&] { return watch_.active() && watchedRecord_ == path && generation == watchGeneration_; };
    struct stat current {};
    if (::lstat(path.toLocal8Bit().constData(), &current) == 0) {
        std::lock_guard lock(mutex_);
        // An equal identity also stands for the ownership test done at load, since owner and mode
        // are among its fields.
        if (record_ && record_->first == FileIdentity::of(current)) {
            recordCheckedUnderWatch_ = underWatch();
            return record_->second;
        }
    }
    struct stat read {};
    auto clients = AuthorizedClients::load(path, &read);
    std::lock_guard lock(mutex_);
    // A record changed 0.4 s before this call serves the present connection but is not kept, so
    // the next call reads it again.
    if (clients && settledBefore(read, before, settle_)) {
        record_.emplace(FileIdentity::of(read), *clients);
        recordCheckedUnderWatch_ = underWatch();
    } else {
        // With no record kept, a watch would have nothing to vouch for.
        record_.reset();
        dropWatch();
    }
    return clients;
}

// Compares the file alone. The caller has already tied it to the recorded path and tested the
// ownership of the folders. The cache does not note which requirement was met, so one cache must
// serve one requirement.
bool ClientCheckCache::identityAccepted(const FileIdentity& executable) {
    std::lock_guard lock(mutex_);
    return acceptedExecutable_ && *acceptedExecutable_ == executable;
}

// Path, identity and chain change together under the lock. An empty chain is allowed: checks then
// go the full way unless the watch is trusted. The path stored here is also what the next
// armWatch() watches, so a first connection runs without a watch.
void ClientCheckCache::acceptIdentity(const FileIdentity& executable, const QString& path,
                                      std::optional<HeldChain> chain) {
    std::lock_guard lock(mutex_);
    acceptedExecutable_ = executable;
    acceptedPath_ = path;
    acceptedChain_ = std::move(chain);
}

// A true answer also records the time, so ask only when ready to retry. With 1 s of settling and a
// last retry at 10.0 s, 10.4 s gives false and 11.0 s true. A time before the last retry, after
// the clock was set back, gives true rather than a long wait.
bool ClientCheckCache::chainRetryDue(const timespec& now) {
    std::lock_guard lock(mutex_);
    if (lastChainRetry_ && nanoseconds(now) - nanoseconds(*lastChainRetry_) < settle_.count() &&
        nanoseconds(now) >= nanoseconds(*lastChainRetry_)) {
        return false;
    }
    lastChainRetry_ = now;
    return true;
}

// False is not a refusal; it only sends check() on to the full look.
bool ClientCheckCache::acceptedUnchanged(const QString& path, const struct stat& running) {
    std::lock_guard lock(mutex_);
    const FileIdentity identity = FileIdentity::of(running);
    if (!acceptedExecutable_ || acceptedPath_ != path || !(*acceptedExecutable_ == identity)) return false;
    if (watchTrusted_ && watch_.active() && watchedExecutable_ == path) {
        if (watch_.quiet()) return true;
        dropWatch();
    }
    // A folder that changed in another entry fails this look but not the watch: the full check follows.
    if (!acceptedChain_ || !acceptedChain_->unchanged(identity)) return false;
    // The chain was walked under the lock with the watch already set, so it counts like a full
    // look at the folders.
    trustWatchIfQuiet(path);
    return true;
}

// Takes the mutex itself, which is not recursive: methods that already hold it must read
// watchGeneration_ directly.
std::uint64_t ClientCheckCache::watchGeneration() {
    std::lock_guard lock(mutex_);
    return watchGeneration_;
}

// Another thread may have replaced the watch or the accepted executable while the look ran; the
// result is then ignored.
void ClientCheckCache::passedInFull(const QString& path, const FileIdentity& executable, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation == watchGeneration_ && acceptedExecutable_ && *acceptedExecutable_ == executable &&
        acceptedPath_ == path) {
        trustWatchIfQuiet(path);
    }
}

// Needs both halves, the record and the executable, seen under this watch, with no event since.
// Typically the second connection sets the watch and earns the trust, and the third is the first
// to profit. The caller holds mutex_.
void ClientCheckCache::trustWatchIfQuiet(const QString& path) {
    if (watch_.active() && watchedExecutable_ == path && recordCheckedUnderWatch_ && watch_.quiet())
        watchTrusted_ = true;
}

HeldChain& HeldChain::operator=(HeldChain&& other) noexcept {
    if (this != &other) {
        // The folders held so far are closed before the list is replaced, or their descriptors
        // would leak.
        closeFolders();
        links_ = std::move(other.links_);
        other.links_.clear();
    }
    return *this;
}

HeldChain::~HeldChain() { closeFolders(); }

// Links are plain values that do not close their descriptor; the chain owns them and closes them
// here.
void HeldChain::closeFolders() {
    for (const Link& link : links_)
        if (link.folder >= 0) ::close(link.folder);
    links_.clear();
}

// For "/opt/app" the chain holds "/" and "opt" open and keeps "app" by identity only. On an early
// return the chain's destructor closes what was held so far.
std::optional<HeldChain> HeldChain::open(const QString& path, const timespec& before, std::chrono::nanoseconds settle) {
    const QByteArray bytes = path.toLocal8Bit();
    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved) return std::nullopt;
    const bool canonical = bytes == resolved;
    std::free(resolved);
    if (!canonical || bytes == "/") return std::nullopt;
    HeldChain chain;
    // "/" is looked up where every absolute path starts, each name below it in the folder held before it.
    auto add = [&](const QByteArray& name, bool last) -> bool {
        const int parent = chain.links_.isEmpty() ? AT_FDCWD : chain.links_.last().folder;
        struct stat info {};
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode) ||
            !settledBefore(info, before, settle)) {
            return false;
        }
        Link link{name, FileIdentity::of(info), -1};
        if (!last) {
            // O_PATH gives a descriptor that serves as a starting point for look-ups, without the
            // right to read the folder.
            link.folder = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat held {};
            // The folder held is the one whose status was taken, not one put in its place meanwhile.
            const bool same =
                link.folder >= 0 && ::fstat(link.folder, &held) == 0 && FileIdentity::of(held) == link.identity;
            if (!same) {
                // Not yet in the chain, so its destructor would not close this one.
                if (link.folder >= 0) ::close(link.folder);
                return false;
            }
        }
        chain.links_.append(link);
        return true;
    };
    if (!add(QByteArrayLiteral("/"), false)) return std::nullopt;
    const QList<QByteArray> names = bytes.mid(1).split('/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!add(names[i], i + 1 == names.size())) return std::nullopt;
    }
    return chain;
}

// The cheap comparison with the running file comes first. Each name is then looked up in its held
// parent, so a folder moved away and replaced shows as another identity under its name.
bool HeldChain::unchanged(const FileIdentity& running) const {
    if (links_.isEmpty() || !(links_.last().identity == running)) return false;
    for (qsizetype i = 0; i < links_.size(); ++i) {
        const int parent = i == 0 ? AT_FDCWD : links_[i - 1].folder;
        struct stat now {};
        if (::fstatat(parent, links_[i].name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(FileIdentity::of(now) == links_[i].identity)) {
            return false;
        }
    }
    return true;
}

// Clauses may come in any order, and a repeated one overrides the earlier. The text is split
// before quotes are read, so a quoted value must not contain " and ".
std::expected<ClientRequirement, QString> ClientRequirement::parse(const QString& text) {
    // Empty quotes do not match, so such a clause ends up as unknown.
    static const QRegularExpression identifierClause(QStringLiteral(R"re(^identifier\s+"([^"]+)"\z)re"));
    static const QRegularExpression versionClause(
        QStringLiteral(R"re(^info\s*\[\s*CFBundleVersion\s*\]\s*>=\s*"([^"]+)"\z)re"));
    ClientRequirement requirement;
    bool anchored = false;
    for (const QString& raw : text.split(QStringLiteral(" and "))) {
        const QString clause = raw.trimmed();
        if (clause == QStringLiteral("anchor installed")) {
            anchored = true;
        } else if (auto m = identifierClause.match(clause); m.hasMatch()) {
            requirement.identifier_ = m.captured(1);
        } else if (auto v = versionClause.match(clause); v.hasMatch()) {
            requirement.minimumVersion_ = HelperVersion::fromText(v.captured(1));
            if (!requirement.minimumVersion_)
                return std::unexpected(QStringLiteral("invalid version in requirement clause: ") + clause);
        } else {
            return std::unexpected(QStringLiteral("unknown requirement clause: ") + clause);
        }
    }
    // Without the anchor any program that copies the identity would pass.
    if (!anchored)
        return std::unexpected(
            QStringLiteral("the requirement does not anchor the client to its installed executable"));
    return requirement;
}

// The user is tested first, on every connection, because the cache knows nothing of users. Then
// comes the shortcut, and last the full look, whose success feeds the cache.
std::expected<void, QString> ClientRequirement::check(const platform::xpc::PeerCredentials& peer,
                                                      const AuthorizedClients& clients, ClientCheckCache* cache) const {
    const timespec before = realNow();
    if (!clients.userIds.contains(peer.uid))
        return std::unexpected(QStringLiteral("user %1 is not recorded").arg(peer.uid));
    // The peer's executable as the kernel maps it, not a path that could be swapped after the look-up.
    const QByteArray procExe = QByteArrayLiteral("/proc/") + QByteArray::number(peer.pid) + QByteArrayLiteral("/exe");
    // A requirement with the anchor alone never stores an accepted identity, so asking the cache
    // would be pointless.
    if (cache && (identifier_ || minimumVersion_)) {
        struct stat running {};
        if (::stat(procExe.constData(), &running) == 0 && S_ISREG(running.st_mode) &&
            cache->acceptedUnchanged(clients.executablePath, running)) {
            return {};
        }
    }
    // The full look counts for the watch only if the watch was set before it began.
    const std::uint64_t generation = cache ? cache->watchGeneration() : 0;
    // This path is itself a link, so the O_NOFOLLOW that load() passes would make the open fail.
    auto opened = openRegularFile(QString::fromLatin1(procExe));
    if (!opened)
        return std::unexpected(
            QStringLiteral("cannot open the executable of pid %1: %2").arg(peer.pid).arg(opened.error()));
    const int fd = opened->fd;
    FdCloser closer{fd};
    const struct stat& running = opened->info;
    struct stat installed {};
    // Device and inode together name one file. A client still running the old file after an update
    // put a new one in its place is refused until it restarts.
    if (::stat(clients.executablePath.toLocal8Bit().constData(), &installed) != 0 ||
        running.st_dev != installed.st_dev || running.st_ino != installed.st_ino) {
        return std::unexpected(QStringLiteral("pid %1 does not run %2").arg(peer.pid).arg(clients.executablePath));
    }
    if (auto ok = checkRootOwnedChain(clients.executablePath); !ok) return ok;
    if (!identifier_ && !minimumVersion_) return {};
    const FileIdentity executable = FileIdentity::of(running);
    if (cache && cache->identityAccepted(executable)) {
        // Passed in full: the folders changed since they were held (or had not settled), so they are held anew,
        // and the next connections pass on the status of the files alone again.
        if (settledBefore(running, before, cache->settle_) && cache->chainRetryDue(before)) {
            cache->acceptIdentity(executable, clients.executablePath,
                                  HeldChain::open(clients.executablePath, before, cache->settle_));
        }
        cache->passedInFull(clients.executablePath, executable, generation);
        return {};
    }
    // Read through the descriptor compared above, so the identity belongs to the file the peer
    // runs.
    auto bytes = readElfSection(fd, kInfoPropertyListSection);
    if (!bytes) return std::unexpected(bytes.error().description());
    auto info = parsePropertyList(*bytes);
    if (!info) return std::unexpected(info.error().description());
    const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
    if (identifier_ && (identifier.typeId() != QMetaType::QString || identifier.toString() != *identifier_)) {
        return std::unexpected(QStringLiteral("the client is not ") + *identifier_);
    }
    if (minimumVersion_) {
        const QVariant text = info->value(QStringLiteral("CFBundleVersion"));
        // A version that is missing, not text or not parsable counts as too old. An equal version
        // passes: a minimum of "1.0.0" accepts "1.0.0".
        auto version = text.typeId() == QMetaType::QString ? HelperVersion::fromText(text.toString()) : std::nullopt;
        if (!version || *version < *minimumVersion_) {
            return std::unexpected(QStringLiteral("the client's version is older than ") + minimumVersion_->rawValue);
        }
    }
    // An executable changed too recently still passes this time, but is read in full again on the
    // next connection.
    if (cache && settledBefore(running, before, cache->settle_)) {
        cache->acceptIdentity(executable, clients.executablePath,
                              HeldChain::open(clients.executablePath, before, cache->settle_));
        cache->passedInFull(clients.executablePath, executable, generation);
    }
    return {};
}

}  // namespace plix::helper
