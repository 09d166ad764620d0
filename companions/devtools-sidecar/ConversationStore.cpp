/*
 * Keeps conversations on disk through one background thread that is fed with marks, not with data.
 * load() reads the folder, startWriting() launches the thread, and from then on changed() and
 * handedOut() only note under lock_ which file is owed. writeOwed() takes the notes, asks the
 * snapshot callback for the records as they are then, and replaces or removes the worktree's file.
 * load() has to come first: until it has found the folder usable, the other calls write nothing.
 * The destructor sets ending_ and joins the thread, which makes a last pass over what is still
 * owed.
 */
#include "companions/devtools-sidecar/ConversationStore.h"
#include "companions/devtools-sidecar/WriteAll.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

#include <openssl/evp.h>

namespace devtools {

namespace {

using Json = platform::json::Value;

// The counter lies among the worktree files and ends in ".json" like them, so load() skips it by
// name and fileName() hashes a worktree that is called "state".
constexpr const char* counterFile = "state.json";
constexpr int formatVersion = 1;

void logLine(const std::string& line) { std::cerr << "plix-devtools-helper: " << line << std::endl; }

// Two hex digits a byte make 64 characters for a SHA-256, so a hashed file name has the same
// length however long the worktree id is.
std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        out += pair;
    }
    return out;
}

// The number of an id the store hands out ("conversation-7" → 7); 0 for any other id.
unsigned conversationNumber(const std::string& id) {
    // At most nine digits pass, so the number stays within 999999999 and the sum cannot overflow;
    // load() puts the same bound on the stored counter. "conversation-12" gives 12, while
    // "conversation-" and "conversation-7a" give 0, which never raises a maximum.
    constexpr std::string_view prefix = "conversation-";
    if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() > prefix.size() + 9) return 0;
    unsigned number = 0;
    for (char c : std::string_view(id).substr(prefix.size())) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + unsigned(c - '0');
    }
    return number;
}

bool isString(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

// A file's bytes, or why they could not be had: only a regular file is read, never one a link leads to.
std::optional<std::string> readRegularFile(const std::string& path, std::string& why) {
    // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK keeps the open of a named pipe from
    // waiting for a writer, so the check below gets to refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a link" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the very file that is
    // read, even when the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = "it is not a regular file";
        return std::nullopt;
    }
    // Ours alone, as it was written, also when something else loosened it.
    if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return bytes;
}

// The members of a conversation record the store keeps, and of a message: nothing else a record may once carry
// reaches the disk.
Json keptRecord(const Json& record) {
    // "messages" is left out on purpose of the list: load() hands messages over in a map of their
    // own, and writeOwed() adds them to the kept record itself.
    Json kept = Json::object();
    for (const char* key : {"id", "name", "status", "created_at"})
        if (isString(record, key)) kept[key] = record[key];
    return kept;
}

// The caller must have checked that "role" and "content" are there as strings; both callers do.
// Metadata that is no object is dropped without a word.
Json keptMessage(const Json& message) {
    Json kept{{"role", message["role"]}, {"content", message["content"]}};
    if (const auto metadata = message.find("metadata"); metadata != message.end() && metadata->is_object())
        kept["metadata"] = *metadata;
    return kept;
}

}  // namespace

ConversationStore::ConversationStore(std::string folder, Snapshot snapshot, std::chrono::milliseconds retryDelay)
    : folder_(std::move(folder)), snapshot_(std::move(snapshot)), retryDelay_(retryDelay) {}

ConversationStore::~ConversationStore() {
    {
        // Set under the lock, since the writer could otherwise test its condition, miss the flag
        // and go to sleep for good while the join below waits for it.
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

std::string ConversationStore::fileName(const std::string& worktreeId) {
    // "feature_1" becomes "feature_1.json"; "a/b", an empty id, or one of 65 characters becomes
    // "=", 64 hex digits and ".json". No id can therefore name a path outside the folder.
    bool plain = !worktreeId.empty() && worktreeId.size() <= 64 && worktreeId != "state";
    for (const char c : worktreeId)
        plain = plain &&
                ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    // "=" is no character of a plain name, so a hashed name never meets one.
    return (plain ? worktreeId : "=" + sha256Hex(worktreeId)) + ".json";
}

bool ConversationStore::prepareFolder() {
    if (folder_.empty()) return false;
    std::error_code ignored;
    // An error here needs no handling of its own: without the parent folder the mkdir that follows
    // fails and is reported.
    std::filesystem::create_directories(std::filesystem::path(folder_).parent_path(), ignored);
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
        logLine("cannot make " + folder_ + " (" + std::strerror(errno) + "); conversations are not kept");
        return false;
    }
    // lstat does not follow a link, so a link to a folder is refused too, as is a folder of
    // another user. This also judges what mkdir found already there (EEXIST).
    struct stat info {};
    if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        logLine(folder_ + " is not a folder of this user's; conversations are not kept");
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) {
        logLine("cannot make " + folder_ + " its user's alone; conversations are not kept");
        return false;
    }
    return true;
}

void ConversationStore::setAside(const std::string& name, const std::string& why) {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", std::gmtime(&now));
    const std::string from = folder_ + "/" + name;
    const std::string unreadable = "the conversations file " + from + " could not be read whole (" + why + ")";
    const std::string base = folder_ + "/" + name + ".unreadable-" + stamp;
    // RENAME_NOREPLACE fails with EEXIST when the target is there, so a file set aside earlier in
    // the same second is not overwritten; the next tries end in "-2" up to "-100". Any other error
    // ends the loop at once. The new name no longer ends in ".json", so later loads pass it by.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string target = base;
        if (attempt > 1) target += "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            std::string line = unreadable;
            line += "; it was set aside as ";
            line += target;
            logLine(line);
            return;
        }
        if (errno != EEXIST) break;
    }
    logLine(unreadable + " nor set aside: it is left as it is, and its worktree's conversations are not kept");
    heldBack_.insert(name);
}

// Fills owed_, heldBack_ and lastConversation_ without taking lock_, so it has to run before
// startWriting().
ConversationStore::Loaded ConversationStore::load() {
    Loaded loaded;
    usable_ = prepareFolder();
    if (!usable_) return loaded;
    std::string why;
    if (std::filesystem::exists(folder_ + "/" + counterFile)) {
        const auto bytes = readRegularFile(folder_ + "/" + counterFile, why);
        // Bytes that do not parse become null, which is no object, and so end in setAside like a
        // missing or oversized number. A counter file that does not exist is no error: the number
        // then comes from the ids found below.
        const Json counter = bytes ? platform::json::parse(*bytes).value_or(Json()) : Json();
        const auto last = counter.is_object() ? counter.find("lastConversation") : counter.end();
        if (last != counter.end() && last->is_number_unsigned() && last->get<std::uint64_t>() <= 999999999)
            loaded.lastConversation = last->get<unsigned>();
        else
            setAside(counterFile, bytes ? "it holds no conversation number" : why);
    }
    DIR* directory = ::opendir(folder_.c_str());
    // The names are gathered before any file is touched, because the loop below removes and
    // renames entries, and a folder changed while it is being read may skip or repeat some.
    std::vector<std::string> names;
    if (directory) {
        while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
        ::closedir(directory);
    }
    // Shared by all files, as messages are stored by conversation id alone. When two files hold
    // the same id, the first one read keeps it and the other counts as dropped.
    std::set<std::string> seen;
    for (const std::string& name : names) {
        // A write the sidecar did not finish: the file it was to replace still holds what was there before.
        if (name.ends_with(".json.tmp")) ::unlink((folder_ + "/" + name).c_str());
        if (!name.ends_with(".json") || name == counterFile) continue;
        const auto bytes = readRegularFile(folder_ + "/" + name, why);
        if (!bytes) {
            setAside(name, why);
            continue;
        }
        const Json stored = platform::json::parse(*bytes).value_or(Json());
        const auto format = stored.is_object() ? stored.find("format") : stored.end();
        if (format == stored.end() || *format != formatVersion || !isString(stored, "worktreeId") ||
            !stored.contains("conversations") || !stored["conversations"].is_array()) {
            setAside(name, "it is no conversations file this sidecar reads");
            continue;
        }
        const std::string worktree = stored["worktreeId"].get<std::string>();
        std::size_t dropped = 0;
        for (const Json& record : stored["conversations"]) {
            const auto messages = record.is_object() ? record.find("messages") : record.end();
            // The insert into seen comes last, so a record refused for another reason does not
            // take the id away from a good one.
            if (!isString(record, "id") || record["id"].get<std::string>().empty() || messages == record.end() ||
                !messages->is_array() || !seen.insert(record["id"].get<std::string>()).second) {
                ++dropped;
                continue;
            }
            const std::string id = record["id"].get<std::string>();
            std::vector<Json>& kept = loaded.messages[id];
            for (const Json& message : *messages) {
                if (message.is_object() && isString(message, "role") && isString(message, "content"))
                    kept.push_back(keptMessage(message));
                else
                    ++dropped;
            }
            loaded.conversations[worktree].push_back(keptRecord(record));
            // The counter file may be lost or behind: with 4 in it and a stored "conversation-9",
            // the highest number is 9.
            loaded.lastConversation = std::max(loaded.lastConversation, conversationNumber(id));
        }
        // What was read is written again, in full and under the worktree's own name; the whole file stays aside.
        if (dropped > 0 || name != fileName(worktree)) {
            setAside(name, dropped > 0 ? std::to_string(dropped) + " of its conversations or messages are damaged"
                                       : "its name is not its worktree's");
            // Only a mark; the write comes after startWriting(). If the file could not be moved,
            // its name is in heldBack_ and the writer leaves that file alone.
            owed_.insert(worktree);
        }
    }
    lastConversation_ = loaded.lastConversation;
    return loaded;
}

// A second call finds the thread joinable and does nothing; assigning over a running std::thread
// would end the process.
void ConversationStore::startWriting() {
    if (usable_ && !writer_.joinable()) writer_ = std::thread([this] { writeOwed(); });
}

// Call it once the change shows in the snapshot, as the writer may take that at once. Marks are a
// set, so ten changes before the writer wakes cost one write.
void ConversationStore::changed(const std::string& worktreeId) {
    if (!usable_) return;
    {
        std::lock_guard guard(lock_);
        owed_.insert(worktreeId);
    }
    // flush() sleeps on the same condition variable, so notify_one could wake it instead of the
    // writer.
    wake_.notify_all();
}

void ConversationStore::handedOut(unsigned conversation) {
    if (!usable_) return;
    {
        std::lock_guard guard(lock_);
        // The counter only grows: with 7 known, handing out 5 owes no write.
        if (conversation <= lastConversation_) return;
        lastConversation_ = conversation;
        counterOwed_ = true;
    }
    wake_.notify_all();
}

void ConversationStore::flush() {
    std::unique_lock guard(lock_);
    // Without a writer nothing would ever empty owed_, and the wait would not end. Failed writes
    // sit in failed_, so they do not hold flush() up.
    if (!writer_.joinable()) return;
    wake_.wait(guard, [&] { return owed_.empty() && !counterOwed_ && !writing_; });
}

void ConversationStore::writeOwed() {
    std::unique_lock guard(lock_);
    for (;;) {
        const auto due = [&] { return ending_ || !owed_.empty() || counterOwed_; };
        // A failed write waits for the pause, or comes along with the next change; nothing fails in a loop.
        if (failed_.empty() && !counterFailed_)
            wake_.wait(guard, due);
        else
            wake_.wait_for(guard, retryDelay_, due);
        owed_.merge(failed_);
        failed_.clear();
        counterOwed_ = counterOwed_ || counterFailed_;
        counterFailed_ = false;
        if (owed_.empty() && !counterOwed_) break;  // ending, and nothing is owed any more
        // Read before the files are written: when the end is announced during this pass, failures
        // still get one more.
        const bool lastTry = ending_;
        // The work is moved out under the lock and done without it, so changed() and handedOut()
        // do not wait for the disk. writing_ tells flush() that marks already taken are not yet on
        // disk.
        const std::set<std::string> owed = std::move(owed_);
        owed_.clear();
        const bool counter = counterOwed_;
        counterOwed_ = false;
        const unsigned last = lastConversation_;
        const std::set<std::string> heldBack = heldBack_;
        writing_ = true;
        guard.unlock();
        // A held back file counts as not failed, here and in the loop below; otherwise it would be
        // tried again after each pause without end.
        const bool counterFailed = counter && !heldBack.count(counterFile) &&
                                   !writeFile(counterFile, Json{{"lastConversation", last}}.dump() + "\n");
        std::set<std::string> failed;
        for (const std::string& worktree : owed) {
            const std::string name = fileName(worktree);
            if (heldBack.count(name)) continue;
            // Called with lock_ released: the owner may take its own lock in the callback, and may
            // call changed() while holding that lock, which would otherwise deadlock.
            const Json records = snapshot_(worktree);
            Json conversations = Json::array();
            if (records.is_array())
                for (const Json& record : records) {
                    Json kept = keptRecord(record);
                    kept["messages"] = Json::array();
                    if (record.contains("messages") && record["messages"].is_array())
                        for (const Json& message : record["messages"])
                            if (message.is_object() && isString(message, "role") && isString(message, "content"))
                                kept["messages"].push_back(keptMessage(message));
                    conversations.push_back(std::move(kept));
                }
            const Json file{{"format", formatVersion}, {"worktreeId", worktree}, {"conversations", conversations}};
            // The replace handler turns bytes that are no UTF-8 into U+FFFD; by default dump
            // throws, and an exception leaving this thread would end the process.
            const bool done = conversations.empty()
                                  ? removeFile(name)
                                  : writeFile(name, file.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
            if (!done) failed.insert(worktree);
        }
        guard.lock();
        writing_ = false;
        // A change that came meanwhile is owed already; what failed waits for the pause.
        for (const std::string& worktree : failed)
            if (!owed_.count(worktree)) failed_.insert(worktree);
        counterFailed_ = counterFailed && !counterOwed_;
        wake_.notify_all();
        // A last pass without failures does not stop here: the loop comes round once more and
        // leaves through the check for nothing owed.
        if (lastTry && (!failed_.empty() || counterFailed_)) {
            std::string lost = failed_.empty() ? "the conversation counter"
                                               : "the conversations of " + std::to_string(failed_.size()) +
                                                     (failed_.size() == 1 ? " worktree" : " worktrees");
            logLine(lost + " could not be written before the end; the files keep what they held before");
            break;
        }
    }
}

namespace {

// What was renamed into the folder, or out of it, stays so after a crash.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool ConversationStore::writeFile(const std::string& name, const std::string& body) {
    // The temporary file is in the same folder, since rename replaces a file in one step only
    // within one file system.
    const std::string path = folder_ + "/" + name, temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The fsync has to precede the rename, or a crash could leave the final name on a file whose
    // bytes never arrived. fchmod is needed because the mode given to open has no effect on a file
    // left from before.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && writeAll(fd, body) && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        syncFolder(folder_);
        return true;
    }
    logLine("could not write " + path + " (" + std::strerror(written ? errno : error) +
            "); it keeps what it held before");
    ::unlink(temporary.c_str());
    return false;
}

bool ConversationStore::removeFile(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    if (::unlink(path.c_str()) == 0) {
        syncFolder(folder_);
        return true;
    }
    // A file that is not there is what was wanted, as for a worktree whose conversations were
    // deleted before their first write.
    if (errno == ENOENT) return true;
    logLine("could not remove " + path + " (" + std::strerror(errno) + ")");
    return false;
}

}  // namespace devtools
