// The sidecar's pseudo-terminals as a run uses them: a script started in a named terminal, then the spawn that
// attaches the page's view to it, which can come after a quick script already ended.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "companions/devtools-sidecar/PtyTerminals.h"

namespace devtools {
namespace {

using Json = PtyTerminals::Json;

class Terminals : public ::testing::Test {
protected:
    // What the terminals sent so far.
    std::vector<Json> sent() {
        std::lock_guard guard(lock);
        return messages;
    }
    int count(const std::string& type) {
        int n = 0;
        for (const Json& m : sent()) n += m.value("type", "") == type ? 1 : 0;
        return n;
    }
    static bool waitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // How often the text reached the page in the terminal's output, replays included.
    int timesSent(const std::string& text) {
        int n = 0;
        for (const Json& m : sent())
            if (m.value("type", "") == "terminal.data")
                for (auto at = m.value("data", "").find(text); at != std::string::npos;
                     at = m.value("data", "").find(text, at + 1))
                    ++n;
        return n;
    }
    bool spawn(const std::string& id, const std::vector<std::string>& command = {}) {
        return terminals.spawn("W", id, true, folder, 80, 24, true, command);
    }

    std::mutex lock;
    std::vector<Json> messages;
    const std::string folder = std::filesystem::temp_directory_path().string();
    PtyTerminals terminals{[this](const Json& m) {
        std::lock_guard guard(lock);
        messages.push_back(m);
    }};
};

TEST_F(Terminals, ASpawnAfterAQuickScriptEndedOpensNoShellInItsTerminal) {
    ASSERT_TRUE(spawn("deploy", {"/bin/sh", "-c", "exit 3"}));
    ASSERT_TRUE(waitFor([&] { return count("terminal.exited") == 1; }));
    EXPECT_EQ(sent().back().value("exitCode", 0), 3);
    // The run's own spawn, late: nothing starts there, and no second end is reported.
    ASSERT_TRUE(spawn("deploy"));
    EXPECT_EQ(terminals.running(), 0u) << "a login shell took the script's terminal";
    // A new run of the script starts it again, and ends by itself again.
    ASSERT_TRUE(spawn("deploy", {"/bin/sh", "-c", "echo again; exit 4"}));
    ASSERT_TRUE(waitFor([&] { return count("terminal.exited") == 2; }));
    EXPECT_EQ(sent().back().value("exitCode", 0), 4);
    ASSERT_TRUE(spawn("deploy"));
    EXPECT_EQ(terminals.running(), 0u);
    EXPECT_EQ(count("terminal.exited"), 2);
}

TEST_F(Terminals, TheUsersTerminalOpensAnewAfterItsShellEndedAndAKilledScriptsTerminalToo) {
    for (const std::vector<std::string>& first :
         {std::vector<std::string>{}, std::vector<std::string>{"/bin/sh", "-c", "exec sleep 60"}}) {
        const std::string id = first.empty() ? "shell-1" : "tail";
        SCOPED_TRACE(id);
        const int ended = count("terminal.exited");
        ASSERT_TRUE(spawn(id, first));
        if (first.empty())
            terminals.write("W", id, "exit\n");
        else
            terminals.kill("W", id);
        ASSERT_TRUE(waitFor([&] { return count("terminal.exited") == ended + 1 && terminals.running() == 0; }));
        // What the user opens there now is a shell of their own.
        ASSERT_TRUE(spawn(id));
        EXPECT_EQ(terminals.running(), 1u);
        terminals.kill("W", id);
        ASSERT_TRUE(waitFor([&] { return count("terminal.exited") == ended + 2 && terminals.running() == 0; }));
    }
}

TEST_F(Terminals, ARunsOwnSpawnRepeatsNothingAlreadySentAndALaterOneReplaysTheOutput) {
    ASSERT_TRUE(spawn("dev", {"/bin/sh", "-c", "echo first-line; exec sleep 60"}));
    // The script printed before its run's own spawn came, as on a loaded machine: that went out once.
    ASSERT_TRUE(waitFor([&] { return timesSent("first-line") == 1; }));
    ASSERT_TRUE(spawn("dev"));
    EXPECT_EQ(timesSent("first-line"), 1) << "the run's own spawn sent the output again";
    // A view shown again gets the terminal's output from the start.
    ASSERT_TRUE(spawn("dev"));
    EXPECT_EQ(timesSent("first-line"), 2);
    EXPECT_EQ(terminals.running(), 1u);
    terminals.kill("W", "dev");
    ASSERT_TRUE(waitFor([&] { return terminals.running() == 0; }));
}

}  // namespace
}  // namespace devtools
