#pragma once
// The agent conversations of each worktree as files, so that they outlive the sidecar: one owner-only file a
// worktree ("<worktree id>.json", or "=" and the SHA-256 of an id that is no plain name) in a 0700 folder, holding
// the worktree's conversation records, newest first, each with its messages:
//   {"format": 1, "worktreeId": "…", "conversations": [{"id", "name", "status", "created_at",
//                                                        "messages": [{"role", "content", "metadata"}]}]}
// and "state.json" with the highest conversation number ever handed out ({"lastConversation": N}), so that an id is
// not given twice, not even after its conversation was deleted. A worktree without conversations has no file.
// Files are written whole in the background (a temporary file, fsync, rename, fsync of the folder); changes that
// come while one is written are written together after it. A write that fails (a full disk) stays owed: it is tried
// again after a pause, with the next change, and once more at the end. A file that cannot be read whole is set aside
// ("<name>.unreadable-<UTC time>") with a line on standard error, and what could be read of it is kept.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace devtools {

class ConversationStore {
public:
    using Json = platform::json::Value;
    // The worktree's conversation records, each with its "messages", as they are now; an empty array when it has
    // none. Called on the writer's thread, without the store's lock.
    using Snapshot = std::function<Json(const std::string& worktreeId)>;

    struct Loaded {
        std::map<std::string, std::vector<Json>> conversations;  // worktree id → records, newest first
        std::map<std::string, std::vector<Json>> messages;  // conversation id → {"role", "content", "metadata"}
        unsigned lastConversation = 0;  // the highest number of a "conversation-N" stored or ever handed out
    };

    // An empty folder keeps nothing. A failed write is tried again after retryDelay, unless a change comes first.
    ConversationStore(std::string folder, Snapshot snapshot,
                      std::chrono::milliseconds retryDelay = std::chrono::seconds(5));
    // Writes what is still owed, failed writes included (once more).
    ~ConversationStore();
    ConversationStore(const ConversationStore&) = delete;
    ConversationStore& operator=(const ConversationStore&) = delete;

    // What the folder holds; a worktree whose file had to be set aside is written again with what was read of it.
    Loaded load();
    // From now on owed writes are made: once the owner holds what load gave it, which its snapshots show.
    void startWriting();
    // The worktree's file is owed a write of its snapshot.
    void changed(const std::string& worktreeId);
    // A conversation number was handed out.
    void handedOut(unsigned conversation);
    // Returns once everything owed so far is written, or failed to be (and is owed again).
    void flush();

    // The file that holds that worktree's conversations.
    static std::string fileName(const std::string& worktreeId);

private:
    void writeOwed();
    bool prepareFolder();
    void setAside(const std::string& name, const std::string& why);
    bool writeFile(const std::string& name, const std::string& body);
    bool removeFile(const std::string& name);

    std::string folder_;
    Snapshot snapshot_;
    std::chrono::milliseconds retryDelay_;
    bool usable_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::set<std::string> owed_;  // worktree ids
    unsigned lastConversation_ = 0;
    bool counterOwed_ = false;
    std::set<std::string> failed_;  // worktree ids whose last write failed, tried again after the delay
    bool counterFailed_ = false;
    bool writing_ = false;
    bool ending_ = false;
    std::set<std::string> heldBack_;  // files that could be neither read nor set aside: never written over
    std::thread writer_;
};

}  // namespace devtools
