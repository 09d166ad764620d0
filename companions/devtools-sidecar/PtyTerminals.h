#pragma once
// The sidecar's pseudo-terminals: the user's shell (or a named script) run in a worktree's folder, its output sent
// as "terminal.data" and its end as "terminal.exited", both naming the worktree and, for a named terminal, its id.
// A terminal outlives a detach and keeps its recent output, which a spawn with "forceReplay" sends again. A spawn
// that only attaches to a named script's terminal after its script ended opens no shell there.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace devtools {

class PtyTerminals {
public:
    using Json = platform::json::Value;
    using Emit = std::function<void(const Json&)>;
    explicit PtyTerminals(Emit emit);
    ~PtyTerminals();

    using Environment = std::map<std::string, std::string>;
    // terminalId empty: the worktree's main terminal. A command empty: the user's login shell. The environment's
    // variables are added to the sidecar's own for a new terminal's process.
    // False when the pseudo-terminal could not be made.
    bool spawn(const std::string& worktreeId, const std::string& terminalId, bool named, const std::string& folder,
               int cols, int rows, bool forceReplay, const std::vector<std::string>& command = {},
               const Environment& environment = {});
    void write(const std::string& worktreeId, const std::string& terminalId, const std::string& data);
    void resize(const std::string& worktreeId, const std::string& terminalId, int cols, int rows);
    void detach(const std::string& worktreeId, const std::string& terminalId);
    void kill(const std::string& worktreeId, const std::string& terminalId);
    std::size_t running() const;

    // Output kept per terminal for a replay.
    static constexpr std::size_t replayLimit = std::size_t{256} * 1024;

    struct Terminal;
    struct State;

private:
    std::shared_ptr<State> state_;
};

// The text with invalid sequences replaced by U+FFFD; an incomplete sequence at the end is left in carry.
std::string validUtf8(std::string& carry, const char* bytes, std::size_t size);

}  // namespace devtools
