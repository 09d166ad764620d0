// The release lookup on a loopback code host, the daily release check of `new` and the checked self-update.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include "projecttool/src/main/Update.h"
#include "projecttool/tests/LoopbackHost.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;

// Components compare as numbers, so 0.10.0 beats 0.9.9. When one version is the start of the
// other, the longer one is newer even if its extra component is zero, as 0.4.0 is to 0.4.
TEST(QuandorUpdate, VersionComparison) {
    struct Case {
        std::string latest, installed;
        bool newer;
    };
    // Not every odd input is an error: "latest" is simply not newer, 0.5.0-beta ties with 0.5.0,
    // and a component too large for 64 bits must not make 1.99999999999999999999 newer than 1.0.
    for (const Case& c : std::vector<Case>{{"0.10.0", "0.9.9", true},
                                           {"0.4.0.1", "0.4.0", true},
                                           {"0.4", "0.4.0", false},
                                           {"0.4.0", "0.4", true},
                                           {"0.5.0-beta", "0.5.0", false},
                                           {"0.5.0+build.7", "0.4.9", true},
                                           {"latest", "0.4.0", false},
                                           {"0.4.0", "0.4.0", false},
                                           {"1.99999999999999999999", "1.0", false}})
        EXPECT_EQ(update::is_newer(c.latest, c.installed), c.newer) << c.latest << " vs " << c.installed;
    // A component that isn't a number becomes 0 but keeps its place, so 3 stays third, and the
    // text from the hyphen on is dropped.
    EXPECT_EQ(update::parse_version("1.x.3-rc1"), (std::vector<std::uint64_t>{1, 0, 3}));
}

TEST(QuandorUpdate, CacheFreshness) {
    // The current time is an argument, so a fixed value keeps the test independent of the clock.
    const std::int64_t now = 1'800'000'000;
    EXPECT_TRUE(update::cache_is_fresh(now - 23 * 3600, now));
    EXPECT_FALSE(update::cache_is_fresh(now - 25 * 3600, now));
    // The limit itself is already stale: 86400 seconds is one full day, while 23 hours (82800
    // seconds) is still fresh.
    EXPECT_FALSE(update::cache_is_fresh(now - 86400, now));
    // A time ahead of the clock gives a negative age, which counts as fresh.
    EXPECT_TRUE(update::cache_is_fresh(now + 3600, now));
}

TEST(QuandorUpdate, LatestReleaseFromTheRedirect) {
    LoopbackHost host;
    std::string b = host.base();
    // The tag page has no answer registered, and such a path gives a 404 as `/e` shows, so the
    // version has to come from the redirect's target alone.
    host.answer("/a/releases/latest", {302, b + "/a/releases/tag/v0.5.0", ""});
    host.answer("/b/releases/latest", {302, b + "/b/releases/tag/", ""});
    host.answer("/c/releases/latest", {302, b + "/c/releases", ""});
    host.answer("/d/releases/latest", {200, "", "a page"});
    // The result has two layers: the outer one says whether the lookup worked, the inner one
    // whether it found a tag. The tag keeps its "v" here; the daily check strips it later.
    EXPECT_EQ(*update::latest_release(b + "/a", 5), std::optional<std::string>("v0.5.0"));
    // A redirect with an empty tag, or to a page that names none, is a successful lookup without a
    // release, not an error.
    EXPECT_EQ(*update::latest_release(b + "/b", 5), std::nullopt);
    EXPECT_EQ(*update::latest_release(b + "/c", 5), std::nullopt);
    EXPECT_EQ(update::latest_release(b + "/d", 5).error().render(), "couldn't find `" + b + "/d` (HTTP 200)");
    EXPECT_EQ(update::latest_release(b + "/e", 5).error().render(), "couldn't find `" + b + "/e` (HTTP 404)");
    // A `file:` address fails without touching the network. This message names the full lookup
    // address, whereas the HTTP errors above name only the repository.
    auto unreachable = update::latest_release("file:///nonexistent-host/x", 5);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(
        unreachable.error().render().starts_with("couldn't reach `file:///nonexistent-host/x/releases/latest`\n"))
        << unreachable.error().render();
}

// The runs below name no language, so the command ends with this message. Seeing it after a
// warning shows that the check let the command go on.
const std::string kNoLanguage = "choose a language with `--php`, `--rust`, or `--go`\n";

// The installed version is written out here, so this text has to change together with the tool's
// own version.
std::string newer_warning(const std::string& version) {
    return "A new version of the Quandor CLI is available. You have version 0.4.0 installed, the latest version is " +
           version + ".\n";
}

// Home and host last for the whole test, so the cache file and the hit count carry over from one
// run to the next and the order of the steps matters.
struct CheckRun {
    LoopbackHost host;
    std::string home = makeTempDir("home");
    std::string cache = home + "/.quandor/latest-version";
    std::string page = "/quandor/cli/releases/latest";

    void tag(const std::string& tag) { host.answer(page, {302, host.base() + "/quandor/cli/releases/tag/" + tag, ""}); }

    void write_cache(const std::string& version, std::int64_t age_seconds) {
        write_file(cache, version);
        // The cache's age is its modification time, so it is set after the write, which would
        // otherwise reset it to now. A negative age puts it in the future.
        std::time_t when = std::time(nullptr) - age_seconds;
        utimbuf times{when, when};
        ::utime(cache.c_str(), &times);
    }

    RunOutput run(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{{"HOME", home}, {"QUANDOR_CLI_CODE_HOST", host.base()}};
        // Extra values are applied last and replace a default of the same name.
        for (auto& [key, value] : extra) env[key] = value;
        return run_quandor({"new", "blog"}, {.env = env});
    }
};

TEST(QuandorUpdate, DailyCheckLooksUpOnlyAStaleCache) {
    CheckRun c;
    c.tag("v0.5.0");
    // No cache: a lookup, its version stored without the "v".
    EXPECT_EQ(c.run().err, newer_warning("0.5.0") + kNoLanguage);
    EXPECT_EQ(readFile(c.cache), "0.5.0");
    EXPECT_EQ(c.host.hits(c.page), 1);

    // The cache says 0.9.0 and the host 0.5.0, so the version in the warning tells which of them
    // was used.
    c.write_cache("0.9.0", 23 * 3600);
    EXPECT_EQ(c.run().err, newer_warning("0.9.0") + kNoLanguage);
    EXPECT_EQ(c.host.hits(c.page), 1);

    c.write_cache("0.9.0", -3600);  // from the future
    EXPECT_EQ(c.run().err, newer_warning("0.9.0") + kNoLanguage);
    EXPECT_EQ(c.host.hits(c.page), 1);

    // A stale cache is overwritten with what the lookup found, even though 0.5.0 is lower than the
    // stored 0.9.0.
    c.write_cache("0.9.0", 25 * 3600);
    EXPECT_EQ(c.run().err, newer_warning("0.5.0") + kNoLanguage);
    EXPECT_EQ(c.host.hits(c.page), 2);
    EXPECT_EQ(readFile(c.cache), "0.5.0");

    // The same version as ours: nothing to say.
    c.write_cache("0.4.0", 0);
    EXPECT_EQ(c.run().err, kNoLanguage);
}

TEST(QuandorUpdate, FailedLookupsKeepTheCachedVersion) {
    CheckRun c;
    // Offline with a stale cache that names a newer version: still warned.
    c.write_cache("0.6.0", 30 * 3600);
    // No tag is registered yet, so the host is asked once, as the hit count shows, and the lookup
    // finds nothing.
    EXPECT_EQ(c.run().err, newer_warning("0.6.0") + kNoLanguage);
    EXPECT_EQ(c.host.hits(c.page), 1);
    EXPECT_EQ(readFile(c.cache), "0.6.0");

    c.tag("v");  // a tag of only "v" leaves the cache alone
    EXPECT_EQ(c.run().err, newer_warning("0.6.0") + kNoLanguage);
    EXPECT_EQ(readFile(c.cache), "0.6.0");

    // Every leading "v" is dropped. This lookup takes place only because the unsuccessful ones
    // left the file's old time alone too; a refreshed time would have made 0.6.0 count as fresh.
    c.tag("vv1.2");
    EXPECT_EQ(c.run().err, newer_warning("1.2") + kNoLanguage);
    EXPECT_EQ(readFile(c.cache), "1.2");

    // After an update attempt the check warns and never offers.
    EXPECT_EQ(c.run({{"QUANDOR_CLI_UPDATE_ATTEMPTED", ""}}).err,
              "The Quandor CLI couldn't be updated to version 1.2. You may need to update manually. Continuing with "
              "the current version...\n" +
                  kNoLanguage);

    // Agent mode runs no check: the cache is neither read nor written.
    c.write_cache("2.0", 30 * 3600);
    int hits = c.host.hits(c.page);
    // A 30-hour-old cache naming 2.0 would otherwise cause both a lookup and a warning, so the
    // unchanged hit count and the empty error output show that the check was skipped.
    RunOutput agent = c.run({{"CLAUDECODE", "1"}, {"TMPDIR", makeTempDir("agenttmp")}});
    EXPECT_EQ(agent.err, "");
    EXPECT_EQ(c.host.hits(c.page), hits);
    EXPECT_EQ(readFile(c.cache), "2.0");
}

// The self-update in a terminal: the installer and its checksum come from a TLS loopback host that curl trusts.
struct UpdateSession {
    LoopbackHost code_host;
    LoopbackHost installer_host{true};
    std::string home = makeTempDir("home");

    // The digest is passed apart from the installer, so a test can publish one that doesn't match.
    explicit UpdateSession(const std::string& installer, const std::string& published_digest) {
        code_host.answer("/quandor/cli/releases/latest",
                         {302, code_host.base() + "/quandor/cli/releases/tag/v0.5.0", ""});
        installer_host.answer("/install.sh", {200, "", installer});
        installer_host.answer("/install.sh.sha256", {200, "", published_digest + "  install.sh\n"});
    }

    std::map<std::string, std::string> env(const std::string& installer_base) const {
        return {{"HOME", home},
                {"NO_COLOR", "1"},
                {"QUANDOR_CLI_CODE_HOST", code_host.base()},
                {"QUANDOR_CLI_INSTALLER_HOST", installer_base},
                {"CURL_CA_BUNDLE", installer_host.certificate_file()}};
    }
};

// Installs a "new" tool that reports how it was started.
const std::string kInstaller = R"(set -e
mkdir -p "$HOME/.quandor/bin"
cat > "$HOME/.quandor/bin/quandor" <<'EOF'
#!/bin/sh
echo "new tool: $* attempted=$QUANDOR_CLI_UPDATE_ATTEMPTED timeline=$QUANDOR_CLI_TIMELINE" >&2
EOF
chmod +x "$HOME/.quandor/bin/quandor"
)";

TEST(QuandorUpdate, AcceptedUpdateRunsTheCheckedInstallerAndReruns) {
    UpdateSession s(kInstaller, update::sha256_hex(kInstaller));
    Session session({"new", "blog", "--php"}, {.env = s.env(s.installer_host.base())});
    ASSERT_TRUE(session.wait_for("Would you like to update now?"));
    // Return alone, without typing an answer, accepts the update.
    session.send("\r");
    RunOutput run = session.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("latest version is 0.5.0."), std::string::npos);
    EXPECT_NE(run.err.find("CLI updated"), std::string::npos) << run.err;
    // The new tool gets the original arguments, and attempted=1 keeps it from offering the update
    // again.
    EXPECT_NE(run.err.find("new tool: new blog --php attempted=1 timeline=1"), std::string::npos) << run.err;
}

TEST(QuandorUpdate, InstallerWithAWrongChecksumOrPlainAddressNeverRuns) {
    // The digest has the length and characters of a real SHA-256 value, so it is refused for not
    // matching rather than for its form.
    UpdateSession s(kInstaller, std::string(64, 'a'));
    for (const std::string& base : {s.installer_host.base(), std::string("http://127.0.0.1:1")}) {
        Session session({"new", "blog", "--php"}, {.env = s.env(base)});
        ASSERT_TRUE(session.wait_for("Would you like to update now?"));
        session.send("\r");
        RunOutput run = session.finish();
        EXPECT_EQ(run.status, 1);
        std::string expected =
            base.starts_with("https")
                ? "the downloaded installer doesn't match the checksum published at `" + base + "/install.sh.sha256`"
                : "the installer address `" + base + "/install.sh` isn't an https address";
        EXPECT_NE(run.err.find("couldn't update the Quandor CLI"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        // Creating this file is the installer's visible effect, so its absence shows that the
        // script didn't run. Both passes share one home, so the second also confirms that the
        // first left nothing.
        EXPECT_FALSE(std::filesystem::exists(s.home + "/.quandor/bin/quandor"));
    }
}

}  // namespace
}  // namespace quandor::testing
