#include <gtest/gtest.h>

#include <QDir>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helper/Shell.h"
#include "helper/tests/HelperFixture.h"
#include "tests/support/TempHome.h"

using namespace plix::helper;
using plix::helper::testing::awaitEnd;
using Kind = ShellEvent::Kind;

namespace {

// Collects a runner's events from whatever thread sends them.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ShellEvent> events;

    Shell::Subscriber subscriber() {
        return [this](const ShellEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
            changed.notify_all();
        };
    }
    // Waits for the stopped event; output that is still on its way is waited for with the text.
    std::vector<ShellEvent> untilStopped(const QString& output = {}, const QString& error = {}) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] {
            bool stopped = false;
            QString text, errorText;
            for (const auto& e : events) {
                stopped = stopped || e.kind == Kind::stopped;
                if (e.kind == Kind::output) text += e.text;
                if (e.kind == Kind::error) errorText += e.text;
            }
            return stopped && text.contains(output) && errorText.contains(error);
        });
        return events;
    }
    std::vector<Kind> lifeEvents(const std::vector<ShellEvent>& all) {
        std::vector<Kind> kinds;
        for (const auto& e : all)
            if (e.kind != Kind::output && e.kind != Kind::error) kinds.push_back(e.kind);
        return kinds;
    }
    QString text(Kind kind) {
        std::lock_guard lock(mutex);
        QString joined;
        for (const auto& e : events)
            if (e.kind == kind) joined += e.text;
        return joined;
    }
};

}  // namespace

TEST(HelperShell, PublishesStartFailureAndStopInOrder) {
    struct Case {
        QString command;
        std::vector<ShellEvent> life;
    };
    const Case cases[] = {
        {"/bin/true", {{Kind::started, {}, 0}, {Kind::stopped, {}, 0}}},
        {"/bin/sh -c 'exit 2'", {{Kind::started, {}, 0}, {Kind::failed, {}, 2}, {Kind::stopped, {}, 0}}},
        {"/bin/sh -c 'kill -TERM $$'",
         {{Kind::started, {}, 0}, {Kind::failed, {}, SIGTERM, true}, {Kind::stopped, {}, 0}}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto shell = Shell::create(QDir::tempPath());
        shell->setSubscriber(recorder.subscriber());
        shell->run(c.command, false, {});
        std::vector<ShellEvent> life;
        for (const auto& e : recorder.untilStopped())
            if (e.kind != Kind::output && e.kind != Kind::error) life.push_back(e);
        EXPECT_EQ(life, c.life) << c.command.toStdString();
        EXPECT_FALSE(shell->isRunning());
    }
}

TEST(HelperShell, RunsInItsFolderWithTheGivenOrTheInheritedEnvironment) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("cwd"));
    const QString expectedHome = qEnvironmentVariable("HOME");
    ASSERT_FALSE(expectedHome.isEmpty());
    {
        Recorder recorder;
        auto shell = Shell::create(folder);
        shell->setSubscriber(recorder.subscriber());
        shell->run("/bin/sh -c 'printf \"%s|%s|%s\" \"$(pwd)\" \"$HOME\" \"$ONLY\" >&2; printf out'", false, {});
        recorder.untilStopped("out", folder);
        EXPECT_EQ(recorder.text(Kind::error), folder + "|" + expectedHome + "|");
        EXPECT_EQ(recorder.text(Kind::output), "out");
    }
    {
        Recorder recorder;
        auto shell = Shell::create(folder);
        shell->setSubscriber(recorder.subscriber());
        shell->run("/bin/sh -c 'printf \"%s|%s\" \"$HOME\" \"$ONLY\"'", false,
                   {{"ONLY", "this"}, {"PATH", "/usr/bin:/bin"}});
        recorder.untilStopped("|this");
        EXPECT_EQ(recorder.text(Kind::output), "|this");
    }
}

TEST(HelperShell, ALaunchFailurePublishesNothing) {
    Recorder recorder;
    auto shell = Shell::create("/nonexistent/folder");
    shell->setSubscriber(recorder.subscriber());
    EXPECT_EQ(shell->processIdentifier(), -1);
    shell->run("/bin/true", false, {});
    EXPECT_FALSE(shell->isRunning());
    EXPECT_EQ(shell->processIdentifier(), 0);
    bool called = false;
    shell->forceStop([&] { called = true; });
    EXPECT_TRUE(called);
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.events.empty());
}

TEST(HelperShell, DropsOutputThatIsNotUtf8AndKeepsCharactersSplitAcrossReads) {
    Recorder recorder;
    auto shell = Shell::create(QDir::tempPath());
    shell->setSubscriber(recorder.subscriber());
    shell->run("/bin/sh -c \"printf '\\\\377\\\\376' >&2; printf 'caf\\\\303\\\\251'\"", false, {});
    recorder.untilStopped("café");
    EXPECT_EQ(recorder.text(Kind::output), "café");
    EXPECT_EQ(recorder.text(Kind::error), "");

    struct Case {
        QByteArray bytes;
        qsizetype tail;
    };
    const Case cases[] = {{"abc", 0},      {"caf\xc3", 1},      {"caf\xc3\xa9", 0},
                          {"\xe2\x82", 2}, {"\xf0\x9f\x98", 3}, {"\xf0\x9f\x98\x80", 0},
                          {"", 0},         {"\xff", 0}};
    for (const auto& c : cases) EXPECT_EQ(incompleteUtf8Tail(c.bytes), c.tail) << c.bytes.toHex().toStdString();
}

TEST(HelperShell, ForceStopKillsTheWholeProcessGroupAtOnce) {
    Recorder recorder;
    auto shell = Shell::create(QDir::tempPath());
    shell->setSubscriber(recorder.subscriber());
    shell->run("/bin/sh -c '/bin/sleep 300 & echo $!; wait'", false, {});
    ASSERT_TRUE(shell->isRunning());
    {
        std::unique_lock lock(recorder.mutex);
        recorder.changed.wait_for(lock, std::chrono::seconds(20), [&] { return recorder.events.size() >= 2; });
    }
    const int sleeper = recorder.text(Kind::output).trimmed().toInt();
    ASSERT_GT(sleeper, 1);
    bool called = false;
    shell->forceStop([&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_FALSE(shell->isRunning());
    EXPECT_EQ(shell->processIdentifier(), -1);
    // The runner is still held here, so the killed task's end is published.
    auto events = recorder.untilStopped();
    EXPECT_EQ(recorder.lifeEvents(events), (std::vector<Kind>{Kind::started, Kind::failed, Kind::stopped}));
    for (const auto& e : events) {
        if (e.kind == Kind::failed) {
            EXPECT_EQ(e.code, SIGKILL);
        }
    }
    EXPECT_TRUE(awaitEnd(sleeper));  // it went with its group
}

TEST(HelperShell, AReleasedRunnerPublishesNothingMore) {
    // Ends of tasks are handled one after another on one thread. A task whose handler waits at a gate holds that
    // thread, so the runner's killed process cannot be handled before the runner is released, and a task that
    // ends after it is handled after it: its handler having run means the runner's has run too.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, open = false;
        void hold() {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        }
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    std::shared_ptr<void> releaseAtEnd(nullptr, [gate](void*) { gate->release(); });
    auto holder = platform::Task::create();
    holder->launchPath = "/bin/true";
    holder->setTerminationHandler([gate](platform::Task&) { gate->hold(); });
    ASSERT_TRUE(holder->launch());
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->held; }));
    }

    Recorder recorder;
    auto shell = Shell::create(QDir::tempPath());
    shell->setSubscriber(recorder.subscriber());
    shell->run("/bin/sleep 300", false, {});
    const int pid = shell->processIdentifier();
    ASSERT_GT(pid, 1);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    shell->forceStop();
    std::weak_ptr<Shell> weak = shell;
    shell.reset();
    EXPECT_TRUE(weak.expired());
    pollfd p{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 60000), 1);
    ::close(pidfd);

    auto marker = platform::Task::create();
    marker->launchPath = "/bin/true";
    ASSERT_TRUE(marker->launch());
    pollfd m{marker->pidfd(), POLLIN, 0};
    EXPECT_EQ(::poll(&m, 1, 60000), 1);
    gate->release();
    EXPECT_TRUE(marker->waitUntilExit(std::chrono::seconds(60)));

    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].kind, Kind::started);
}
