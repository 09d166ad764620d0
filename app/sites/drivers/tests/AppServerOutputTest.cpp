/*
 * Feeds single output lines to CargoOutputPhase and AppServerOutputLine and checks the phase shown
 * to the user, whether the line marks the app's start, and how a leading label is split off.
 * Tables of PhaseCase go through expectCases, which checks both answers for each line. The
 * splitting tests show the step that makes labelled and coloured lines readable.
 */
#include <gtest/gtest.h>

#include "app/sites/drivers/AppServerOutput.h"

namespace plix {
namespace {

// No phase means that the line tells nothing about progress. The start flag is separate, since a
// line can show the starting phase without being the start itself.
struct PhaseCase {
    const char* line;
    std::optional<const char*> phase;
    bool appStart;
};

// The expected text is turned into a QString before comparing, and the line is printed on failure
// to show which row broke.
void expectCases(std::initializer_list<PhaseCase> cases) {
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const auto phase = CargoOutputPhase::classify(line);
        if (c.phase) {
            EXPECT_EQ(phase, std::optional<QString>(QString::fromUtf8(*c.phase))) << c.line;
        } else
            EXPECT_EQ(phase, std::nullopt) << c.line;
        EXPECT_EQ(CargoOutputPhase::signalsAppStart(line), c.appStart) << c.line;
    }
}

// `cargo run --offline` of a new crate, as cargo printed it with colours and progress off.
TEST(CargoOutputPhase, RecordedCargoRunGoesFromCompilingToTheAppStart) {
    expectCases({
        {"   Compiling hello v0.1.0 (/tmp/rec/rustapp)", "Compiling hello", false},
        {"    Finished `dev` profile [unoptimized + debuginfo] target(s) in 0.89s", "Starting the app", false},
        {"     Running `target/debug/hello`", "Starting the app", true},
        {"Hello, world!", std::nullopt, false},
    });
}

TEST(CargoOutputPhase, StatusWordsLabelsAndColours) {
    // Status words are matched by case, and a missing crate name leaves the bare word. Running
    // marks the start only with a backquoted program and with no label or the server label: the
    // [queue] line has the same phase but belongs to another process. Lines labelled [vite] are
    // not read as cargo output at all.
    expectCases({
        {"    Updating crates.io index", "Resolving dependencies", false},
        {"     Locking 12 packages to latest compatible versions", "Resolving dependencies", false},
        {"      Adding serde v1.0.200", "Resolving dependencies", false},
        {"  Downloaded serde v1.0.200", "Downloading dependencies", false},
        {" Downloading crates ...", "Downloading dependencies", false},
        {"Compiling", "Compiling", false},
        {"Compiling   serde   v1", "Compiling serde", false},
        {"    Blocking waiting for file lock on package cache", "Waiting for another build to finish", false},
        {"Running target/debug/hello", "Starting the app", false},
        {"running `x`", std::nullopt, false},
        {"\x1b[1m\x1b[32m   Compiling\x1b[0m serde v1.0.200", "Compiling serde", false},
        {"\x1b[32m     Running\x1b[0m `target/debug/app`", "Starting the app", true},
        {"[server]    Compiling app v0.1.0 (/x)", "Compiling app", false},
        {"[queue]    Compiling app v0.1.0 (/x)", "Compiling app", false},
        {"[server]      Running `target/debug/app`", "Starting the app", true},
        {"[queue]      Running `target/debug/app`", "Starting the app", false},
        {"[vite]    Compiling app v0.1.0", std::nullopt, false},
        {"[unclosed Compiling x", std::nullopt, false},
        {"", std::nullopt, false},
        {" \t  ", std::nullopt, false},
    });
}

// The label has to open the line once colour codes are gone.
TEST(AppServerOutputLine, SplitsTheLabelAndTrimsTheMessage) {
    using Split = std::pair<std::optional<QString>, QString>;
    EXPECT_EQ(AppServerOutputLine::split("[server]  listening on :8080 \t"), Split("server", "listening on :8080"));
    EXPECT_EQ(AppServerOutputLine::split("\x1b[31m[vite]\x1b[0m ready"), Split("vite", "ready"));
    // Empty brackets give an empty label, which is not the same as no label.
    EXPECT_EQ(AppServerOutputLine::split("[]x"), Split("", "x"));
    // The blank before the bracket makes it part of the message, and only the outer blanks are
    // trimmed.
    EXPECT_EQ(AppServerOutputLine::split(" [server] x"), Split(std::nullopt, "[server] x"));
    EXPECT_EQ(AppServerOutputLine::split("[no end"), Split(std::nullopt, "[no end"));
    EXPECT_EQ(AppServerOutputLine::message("[server] go: downloading x"), "go: downloading x");
}

}  // namespace
}  // namespace plix
