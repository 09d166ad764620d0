// The Rust toolchain model: the readers of rustc, rustup and the checksum file, detection against real programs,
// and the install against a loopback download host serving a scripted installer of ours, which puts a rustup
// stand-in into CARGO_HOME and links Debian's cargo and rustc; a small project then builds with what was found.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstdlib>

#include "app/php/RustRuntime.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/http/HttpServer.h"
#include "app/php/tests/ToolchainFixtures.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using testing::tempDir;
using testing::wait;
using testing::writeExecutable;

// Sets an environment variable for the test's lifetime.
struct ScopedEnv {
    QByteArray name;
    // Empty means the variable was not set at all. That differs from set to an empty string, and
    // the destructor restores the two differently.
    std::optional<QByteArray> saved;
    ScopedEnv(const char* key, const QString& value) : name(key) {
        if (qEnvironmentVariableIsSet(key)) saved = qgetenv(key);
        qputenv(key, value.toLocal8Bit());
    }
    ~ScopedEnv() {
        if (saved)
            qputenv(name.constData(), *saved);
        else
            qunsetenv(name.constData());
    }
};

// The rule behind the table: the first piece between blanks must be the whole digest, 64
// hexadecimal digits in either case, and what follows it is ignored. A right digest further on in
// the file does not rescue a wrong first piece.
TEST(RustRuntime, ChecksumFileTable) {
    const QByteArray installer = "#!/bin/sh\necho installer\n";
    const QByteArray digest = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex();
    struct Case {
        QByteArray file;
        bool matches;
    } cases[] = {
        {digest + "  rustup-init\n", true},
        {digest.toUpper() + " *rustup-init", true},
        {"\n\t " + digest, true},
        {digest.left(63) + " " + digest, false},  // a short first piece, the digest later
        {digest + "0  rustup-init", false},  // a long first piece
        {digest.left(63) + "g " + digest, false},  // not a hexadecimal digit
        {"rustup-init " + digest, false},  // the digest later in the file
        {QByteArray(64, '0') + "  rustup-init", false},  // another digest
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RustRuntime::checksumMatches(installer, c.file), c.matches) << c.file.toStdString();
}

TEST(RustRuntime, ReadsRustcRustupAndInstallerLines) {
    EXPECT_EQ(RustRuntime::parseRustcVersion({"", "rustc 1.80.0 (051478957 2024-07-21)"}), "1.80.0");
    // One list entry may hold several lines, and more than one blank may stand before the number.
    EXPECT_EQ(RustRuntime::parseRustcVersion({"error: no default toolchain\nrustc  1.63.0"}), "1.63.0");
    // The word rustc alone is not enough, nor is a version behind another program's name: both
    // must be there, and "beta" is no version.
    for (const QStringList& none :
         {QStringList{}, QStringList{"rustc"}, QStringList{"rustc beta"}, QStringList{"cargo 1.80.0"}})
        EXPECT_EQ(RustRuntime::parseRustcVersion(none), std::nullopt) << none.join('|').toStdString();

    using Kind = RustRuntime::UpdateCheck::Kind;
    // In the first case the word after the arrow is taken, so "1.80.0 (...) -> 1.81.0 (...)" gives
    // 1.81.0, the version on offer and not the present one. Cases that expect {} compare with a
    // default-constructed check: the lines decided nothing.
    struct Case {
        QStringList lines;
        RustRuntime::UpdateCheck check;
    } cases[] = {
        {{"stable-x86_64-unknown-linux-gnu - Update available : 1.80.0 (0514789 2024-07-21) -> 1.81.0 (eeb90cd 2024-09-04)",
          "rustup - Up to date : 1.27.1"},
         {Kind::available, "1.81.0"}},
        {{"stable-x86_64-unknown-linux-gnu - Up to date : 1.81.0 (eeb90cd 2024-09-04)"}, {Kind::upToDate, {}}},
        // An arrow whose next word is no version falls through to this line's own up-to-date test.
        {{"stable-x86_64-unknown-linux-gnu - up to date -> soon"}, {Kind::upToDate, {}}},
        {{"stable-x86_64-unknown-linux-gnu - Update available -> later"}, {}},
        // Other toolchains and rustup itself never decide.
        {{"nightly-x86_64-unknown-linux-gnu - Update available : 1.82.0 -> 1.83.0",
          "rustup - Update available : 1.27.0 -> 1.28.0"},
         {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RustRuntime::parseCheckOutput(c.lines), c.check) << c.lines.join('|').toStdString();

    EXPECT_EQ(RustRuntime::phaseForLine("info: syncing channel updates for 'stable-x86_64-unknown-linux-gnu'"),
              "Looking up the latest version");
    EXPECT_EQ(RustRuntime::phaseForLine("info: removing previous version of component 'rustc'"),
              "Removing the previous version");
    EXPECT_EQ(RustRuntime::phaseForLine("info: downloading component 'cargo'"), "Downloading and installing Rust");
    // Both the "info:" prefix and a known verb are needed. A line without a phase gives no value,
    // which lets a caller keep the phase it is showing.
    for (const char* none :
         {"downloading component 'cargo'", "info: installing component 'cargo'", "warning: downloading"})
        EXPECT_EQ(RustRuntime::phaseForLine(none), std::nullopt) << none;
}

// A rustup stand-in that answers "check" and "update stable" as rustup does, with a rustc beside it.
void fakeRustupToolchain(const QString& bin, const QByteArray& rustcVersionLine) {
    writeExecutable(bin + "/cargo", "#!/bin/sh\n");
    // This rustc exits with 9 unless RUSTUP_AUTO_INSTALL is 0, so a version is read only when
    // detection sets that variable. Without it, merely asking for the version could make a real
    // rustup start an install.
    writeExecutable(bin + "/rustc",
                    "#!/bin/sh\n[ \"$RUSTUP_AUTO_INSTALL\" = 0 ] || exit 9\necho '" + rustcVersionLine + "'\n");
    // The update writes to both output streams, logs its arguments to a file named after the
    // script with ".calls" added, and then fails. Tests can so check the command line and the
    // reported output together.
    writeExecutable(
        bin + "/rustup",
        "#!/bin/sh\ncase \"$1\" in\n"
        "check) echo 'stable-x86_64-unknown-linux-gnu - Update available : 1.80.0 (0514789 2024-07-21) -> 1.81.0 (eeb90cd 2024-09-04)';"
        " echo 'rustup - Up to date : 1.27.1' ;;\n"
        "update) echo \"info: syncing channel updates for 'stable-x86_64-unknown-linux-gnu'\"; echo \"$1 $2\" >> \"$0.calls\";"
        " echo 'error: could not download' >&2; exit 1 ;;\nesac\n");
}

// One runtime goes through all the states in turn, and each step builds on the folders left by
// those before it, so the order of the blocks matters.
TEST(RustRuntime, DetectionFindsTheToolchainAndReadsItsVersion) {
    const QString home = QDir::homePath();
    const QString extra = tempDir("usr-local-bin");
    RustRuntime runtime;
    runtime.extraCandidates = {extra};
    // Before the first refresh the state is unknown, which is kept apart from missing.
    EXPECT_EQ(runtime.installation().kind, RustRuntime::Installation::Kind::unknown);

    // cargo from elsewhere without rustup beside it: installed even without a version.
    writeExecutable(extra + "/cargo", "#!/bin/sh\n");
    // This rustc runs and exits well but prints no version. The folder still counts as installed,
    // with both the rustup path and the version empty.
    writeExecutable(extra + "/rustc", "#!/bin/sh\necho nothing\n");
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.installation(), RustRuntime::Installation::installed(extra, std::nullopt, std::nullopt));
    // Update and update check do nothing without rustup.
    wait([&](auto done) { runtime.checkForUpdates(done); });
    EXPECT_EQ(runtime.updateCheck().kind, RustRuntime::UpdateCheck::Kind::notChecked);
    // The wait ends through the callback, so update() has to call it even when there is no rustup
    // to run.
    wait([&](auto done) { runtime.update(done); });
    EXPECT_EQ(runtime.activity(), RustRuntime::Activity::idle);
    EXPECT_FALSE(runtime.failure());

    // rustup in the cargo bin folder with no default toolchain yet: missing.
    const QString cargoBin = home + "/.cargo/bin";
    fakeRustupToolchain(cargoBin, "");
    {
        ScopedEnv empty("CARGO_HOME", "");  // an empty CARGO_HOME is ignored
        wait([&](auto done) { runtime.refresh(done); });
    }
    // The extra folder still has its cargo from above, yet the result is missing: the cargo bin
    // folder comes first, and a rustup without a toolchain settles the matter.
    EXPECT_EQ(runtime.installation().kind, RustRuntime::Installation::Kind::missing);

    // With a version: installed, checked and updated through rustup; a quote in the path stays one path.
    const QString quoted = tempDir("cargo") + "/it's here";
    fakeRustupToolchain(quoted + "/bin", "rustc 1.80.0 (0514789 2024-07-21)");
    // Stays set to the end of the test, because the check that follows the update has to see the
    // same folder.
    ScopedEnv cargoHome("CARGO_HOME", quoted);
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_EQ(runtime.installation(),
              RustRuntime::Installation::installed(quoted + "/bin", quoted + "/bin/rustup", "1.80.0"));
    wait([&](auto done) { runtime.checkForUpdates(done); });
    EXPECT_EQ(runtime.updateCheck(), (RustRuntime::UpdateCheck{RustRuntime::UpdateCheck::Kind::available, "1.81.0"}));

    QStringList phases;
    // A cleared phase is written as "-", so the list also records when the phase ends.
    QObject::connect(&runtime, &RustRuntime::phaseChanged, [&] { phases << runtime.phase().value_or("-"); });
    wait([&](auto done) { runtime.update(done); });
    // The log is appended to, so exactly one line means that rustup's update ran once.
    EXPECT_EQ(testing::readFile((quoted + "/bin/rustup.calls").toStdString()), "update stable\n");
    ASSERT_TRUE(runtime.failure());
    EXPECT_EQ(runtime.failure()->message, "Rust could not be updated.");
    // The second line was written to stderr: both streams end up in one text, without the newline
    // at its end.
    EXPECT_EQ(runtime.failure()->output,
              "info: syncing channel updates for 'stable-x86_64-unknown-linux-gnu'\nerror: could not download");
    EXPECT_EQ(phases.first(), "Looking up the latest version");
    EXPECT_EQ(runtime.activity(), RustRuntime::Activity::idle);
    // The update check ran again after the operation.
    EXPECT_EQ(runtime.updateCheck().kind, RustRuntime::UpdateCheck::Kind::available);
}

TEST(RustRuntime, WithoutACCompilerTheBuildToolsAreMissing) {
    // An empty folder as the whole PATH hides the machine's compiler.
    const QString bin = tempDir("path");
    RustRuntime runtime;
    runtime.extraCandidates = {};
    {
        // The block puts PATH back as soon as the refresh has called back, so only that one
        // detection sees the narrow path.
        ScopedEnv path("PATH", bin);
        wait([&](auto done) { runtime.refresh(done); });
    }
    EXPECT_FALSE(runtime.hasBuildTools());
    // A cc that does not run counts as missing too; the machine's does run.
    writeExecutable(bin + "/cc", "#!/bin/sh\nexit 1\n");
    {
        ScopedEnv path("PATH", bin);
        wait([&](auto done) { runtime.refresh(done); });
    }
    EXPECT_FALSE(runtime.hasBuildTools());
    // PATH is the machine's own again, so this expectation needs a working C compiler where the
    // tests run. It also shows that an earlier "missing" is not kept.
    wait([&](auto done) { runtime.refresh(done); });
    EXPECT_TRUE(runtime.hasBuildTools());
}

// The download host on loopback, serving the scripted installer and its checksum file.
class RustDownloadHost : public ::testing::Test {
protected:
    // The runtime is a member and exists before this runs, so the environment and the settings
    // prepared here take effect only because they are read later, when an operation starts.
    void SetUp() override {
        cargoHome = tempDir("cargo-home");
        qputenv("CARGO_HOME", cargoHome.toLocal8Bit());
        temporary = tempDir("tmp");
        // Copied into a string at once, as the pointer from getenv may no longer be valid after
        // the setenv below.
        if (const char* previous = std::getenv("TMPDIR")) savedTemporary = previous;
        ::setenv("TMPDIR", temporary.toLocal8Bit().constData(), 1);
        installer =
            "#!/bin/sh\n"
            "echo \"$*\" >> \"$CARGO_HOME/installer.calls\"\n"
            "echo \"info: syncing channel updates for 'stable-" +
            QByteArray::fromStdString(platform::host::rustTargetTriple()) +
            "'\"\n"
            "echo \"info: downloading component 'cargo'\"\n"
            "mkdir -p \"$CARGO_HOME/bin\" || exit 1\n"
            "ln -sf /usr/bin/cargo \"$CARGO_HOME/bin/cargo\" && ln -sf /usr/bin/rustc \"$CARGO_HOME/bin/rustc\" || exit 1\n"
            "cat > \"$CARGO_HOME/bin/rustup\" <<'END'\n#!/bin/sh\n"
            "[ \"$1\" = check ] && echo 'stable-" +
            QByteArray::fromStdString(platform::host::rustTargetTriple()) +
            " - Update available : 1.63.0 (4b91a6ea7 2022-08-08) -> 1.81.0 (eeb90cd 2024-09-04)'\nexit 0\nEND\n"
            "chmod +x \"$CARGO_HOME/bin/rustup\"\n"
            "echo 'Rust is installed now. Great!'\n";
        checksum = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "  rustup-init\n";
        // Built from the host's own target triple, so a request for another platform finds no
        // route.
        const std::string path = "/rustup/dist/" + platform::host::rustTargetTriple() + "/rustup-init";
        server.router().add("GET", path, [this](platform::http::Request&) {
            // Counted before the status is looked at, so refused downloads count as requests too.
            ++installerRequests;
            if (installerStatus != 200) return platform::http::Response::empty(installerStatus);
            platform::http::Response response;
            response.body = installer.toStdString();
            return response;
        });
        server.router().add("GET", path + ".sha256", [this](platform::http::Request&) {
            platform::http::Response response;
            response.body = checksum.toStdString();
            return response;
        });
        // The port is known only after the start, so the download host setting has to follow it.
        ASSERT_TRUE(server.start(0));
        platform::UserDefaults::standard().set(RustRuntime::downloadHostDefaultsKey,
                                               QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort()));
        // Leaves out the default extra folders, so that a cargo in one of them can't be found in
        // place of the one under CARGO_HOME.
        runtime.extraCandidates = {};
    }
    void TearDown() override {
        // Stopped before anything else: the route handlers read the installer and checksum
        // members, which would be destroyed before the server.
        server.stop();
        qunsetenv("CARGO_HOME");
        if (savedTemporary)
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    QStringList leftInTemporary() const {
        return QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    platform::http::HttpServer server;
    // The handlers read these without a lock, so a test may change them only while no install is
    // running. The counter and the status below are atomic.
    QByteArray installer, checksum;
    QString cargoHome, temporary;
    std::optional<std::string> savedTemporary;
    std::atomic<int> installerRequests{0};
    std::atomic<unsigned> installerStatus{200};
    RustRuntime runtime;
};

TEST_F(RustDownloadHost, InstallsOnceThenTheFoundToolchainBuildsAProject) {
    QStringList phases;
    QObject::connect(&runtime, &RustRuntime::phaseChanged, [&] {
        // Keeps each phase once, in the order of first appearance, and skips the signal that
        // clears it.
        if (runtime.phase() && !phases.contains(*runtime.phase())) phases << *runtime.phase();
    });
    int finished = 0;
    runtime.install([&] { ++finished; });
    // The activity changes before install() returns, which is how the second call below can tell
    // that a run is under way.
    EXPECT_EQ(runtime.activity(), RustRuntime::Activity::installing);
    runtime.install([&] { ++finished; });  // a second start while the first runs does nothing
    // The refused call must call back as well, so two callbacks are expected from one run. Waiting
    // for idle too keeps the checks below from starting while the first run is still at work.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return finished == 2 && runtime.activity() == RustRuntime::Activity::idle; }, 60000));
    EXPECT_EQ(installerRequests.load(), 1);
    // One line in the appended log means one run, started without questions and with the three
    // extra components.
    EXPECT_EQ(testing::readFile((cargoHome + "/installer.calls").toStdString()),
              "-y --profile minimal --default-toolchain stable -c rustfmt -c clippy -c rust-analyzer\n");
    EXPECT_FALSE(runtime.failure()) << runtime.failure()->output.toStdString();
    // The first phase covers the download by Plix itself. The other two come from the "syncing"
    // and "downloading" lines of the script, while its closing line gives no phase.
    EXPECT_EQ(phases, (QStringList{"Downloading the installer", "Looking up the latest version",
                                   "Downloading and installing Rust"}));
    EXPECT_EQ(runtime.phase(), std::nullopt);
    EXPECT_EQ(runtime.installation().kind, RustRuntime::Installation::Kind::installed);
    EXPECT_EQ(runtime.installation().binDirectory, cargoHome + "/bin");
    EXPECT_EQ(runtime.installation().rustup, cargoHome + "/bin/rustup");
    EXPECT_EQ(runtime.updateCheck(), (RustRuntime::UpdateCheck{RustRuntime::UpdateCheck::Kind::available, "1.81.0"}));
    // The installer's private folder is gone.
    EXPECT_EQ(leftInTemporary(), QStringList{});

    const QString project = tempDir("hello");
    testing::writeFile((project + "/Cargo.toml").toStdString(),
                       "[package]\nname = \"hello\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    QDir().mkpath(project + "/src");
    testing::writeFile((project + "/src/main.rs").toStdString(), "fn main() { println!(\"hello from rust\"); }\n");
    QProcess cargo;
    // The found bin folder first on PATH, as the user's shell has it, so that cargo runs the rustc beside it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", runtime.installation().binDirectory + ":" + environment.value("PATH"));
    cargo.setProcessEnvironment(environment);
    cargo.setWorkingDirectory(project);
    // Compiler errors go to stderr, so merging the channels puts them into the message if the exit
    // code below is not 0.
    cargo.setProcessChannelMode(QProcess::MergedChannels);
    // The project has no dependencies, so the build works offline and needs no registry.
    cargo.start(runtime.installation().binDirectory + "/cargo", {"build", "--offline", "--quiet"});
    ASSERT_TRUE(cargo.waitForFinished(240000));
    ASSERT_EQ(cargo.exitCode(), 0) << cargo.readAll().toStdString();
    QProcess hello;
    hello.start(project + "/target/debug/hello");
    ASSERT_TRUE(hello.waitForFinished(30000));
    EXPECT_EQ(hello.readAllStandardOutput(), "hello from rust\n");
}

TEST_F(RustDownloadHost, DownloadFailuresLeaveNothingAndRunNothing) {
    const QString host = QStringLiteral("127.0.0.1");
    // An empty output marks the case that has to succeed. Status 204 is in the table because it
    // belongs to the success range, and yet only a 200 brings an installer.
    struct Case {
        unsigned status;
        QByteArray checksumFile;
        QString output;
    } cases[] = {
        {404, checksum, host + " answered with status 404."},
        {204, checksum, host + " answered with status 204."},
        {200, checksum.toUpper(), {}},  // an upper-case digest matches: the install goes on
        {200, QByteArray(64, 'a') + "  rustup-init\n",
         "The downloaded installer does not match its published checksum."},
    };
    for (const auto& c : cases) {
        installerStatus = c.status;
        checksum = c.checksumFile;
        // The third case really runs the installer and leaves this log. Without the removal, the
        // fourth would find it and seem to have run one as well.
        QFile::remove(cargoHome + "/installer.calls");
        wait([&](auto done) { runtime.install(done); });
        if (c.output.isEmpty()) {
            // Follows two failed cases on the same runtime, so it also shows that a new install
            // clears the old failure.
            EXPECT_FALSE(runtime.failure());
            EXPECT_TRUE(QFileInfo::exists(cargoHome + "/installer.calls"));
        } else {
            ASSERT_TRUE(runtime.failure()) << c.status;
            EXPECT_EQ(runtime.failure()->message, "Plix could not download the Rust installer.");
            EXPECT_EQ(runtime.failure()->output, c.output);
            // Without the log the script never ran: a bad status or a wrong checksum stops the
            // install before anything downloaded is executed.
            EXPECT_FALSE(QFileInfo::exists(cargoHome + "/installer.calls"));
        }
        EXPECT_EQ(runtime.activity(), RustRuntime::Activity::idle);
        EXPECT_EQ(leftInTemporary(), QStringList{}) << c.status;
    }
    // A host that is not https and not loopback is not asked.
    platform::UserDefaults::standard().set(RustRuntime::downloadHostDefaultsKey, QStringLiteral("http://example.com"));
    // Compared with the count afterwards, to show that the refusal does not fall back to the
    // loopback host.
    const int before = installerRequests;
    wait([&](auto done) { runtime.install(done); });
    ASSERT_TRUE(runtime.failure());
    EXPECT_EQ(runtime.failure()->message, "Plix could not download the Rust installer.");
    EXPECT_EQ(installerRequests.load(), before);
}

TEST_F(RustDownloadHost, AnInstallerThatFailsGivesItsOutput) {
    installer = "#!/bin/sh\necho 'info: downloading component rustc'\necho 'error: no space left' >&2\nexit 3\n";
    // Has to be worked out again for the new script, or the install would stop at the checksum and
    // never run it. The bare digest without a file name is enough.
    checksum = QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex();
    wait([&](auto done) { runtime.install(done); });
    ASSERT_TRUE(runtime.failure());
    EXPECT_EQ(runtime.failure()->message, "Rust could not be installed.");
    // The failure carries what the script wrote to both streams, in order. The exit code 3 is not
    // part of the text.
    EXPECT_EQ(runtime.failure()->output, "info: downloading component rustc\nerror: no space left");
    // The script stopped before putting anything into CARGO_HOME, so the detection after the
    // failure finds no toolchain.
    EXPECT_EQ(runtime.installation().kind, RustRuntime::Installation::Kind::missing);
    EXPECT_EQ(leftInTemporary(), QStringList{});
}

}  // namespace
}  // namespace plix
