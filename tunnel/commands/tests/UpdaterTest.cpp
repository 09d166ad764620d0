// The updater's pieces: version order, the digest list, and what an archive must hold before its executable is
// taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempHome.h"
#include "tunnel/commands/selfupdate/Updater.h"

namespace ravlin::selfupdate {
namespace {

using plix::testing::makeTempDir;
using plix::testing::writeFile;

// Each row gives two versions and the sign expected of the first against the second. Number parts
// compare as numbers, so 4.10.0 beats 4.9.9 though "1" sorts before "9" as text. A missing part or
// one that is not a number counts as zero, as in 4.6 and 4.x.1, and a leading v is ignored. A
// release ranks above its own pre-releases, and beta.10 above beta.9.
TEST(Updater, VersionsCompareByNumbersThenPreReleases) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"4.10.0", "4.9.9", 1},
        {"4.6", "4.6.0", 0},
        {"v4.6.0", "4.6.0", 0},
        {"4.6.0", "4.6.0-beta.1", 1},
        {"4.6.0-beta.2", "4.6.0-beta.1", 1},
        {"4.6.0-beta.1", "4.6.0-beta", 1},
        {"4.6.0-rc.1", "4.6.0-beta.9", 1},
        {"4.6.0-beta.10", "4.6.0-beta.9", 1},
        {"4.x.1", "4.0.1", 0},
        {"4.6.0-beta", "4.6.0-beta", 0},
        {"10.0.0", "9.99.99", 1},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(compare(a, b), order) << a << " " << b;
        // Swapping the arguments must flip the sign, and equal versions must give 0 both ways.
        EXPECT_EQ(compare(b, a), -order) << b << " " << a;
    }
}

TEST(Updater, TheDigestListNamesEachFileOnce) {
    // The archive is listed twice. The first entry wins, its digest comes back in lower case, and
    // the asterisk before the name is not part of the name. The malformed line is passed over
    // without ending the search.
    const std::string list =
        "0123 other.tar.gz\n"
        "broken line with four fields\n"
        "ABCDEF *ravlin_linux_amd64.tar.gz\n"
        "999999 ravlin_linux_amd64.tar.gz\n";
    EXPECT_EQ(checksum(list, "ravlin_linux_amd64.tar.gz"), "abcdef");
    EXPECT_EQ(checksum(list, "other.tar.gz"), "0123");
    EXPECT_EQ(checksum(list, "ravlin_linux_arm64.tar.gz"), std::nullopt);
}

TEST(Updater, TheArchiveNameFollowsThisMachine) {
    auto u = New("https://example.test/client///", "4.6.0");
    ASSERT_TRUE(u);
    // All three trailing slashes are dropped, not just one.
    EXPECT_EQ(u->URL, "https://example.test/client");
    EXPECT_EQ(u->UserAgent, "Ravlin/4.6.0");
    EXPECT_EQ(u->ArchiveName().rfind("ravlin_linux_", 0), 0u);
    EXPECT_TRUE(u->ArchiveName() == "ravlin_linux_amd64.tar.gz" || u->ArchiveName() == "ravlin_linux_arm64.tar.gz")
        << u->ArchiveName();
    EXPECT_FALSE(New("", "4.6.0", "not a key"));
}

// A tar czf archive of what the shell commands leave in a fresh folder.
std::string archiveOf(const std::string& setUp, const std::string& members, const std::string& flags = "") {
    std::string dir = makeTempDir("archive");
    // The archive is written beside the folder "in", not inside it, so tar never packs its own
    // output. The arguments go into the shell unquoted, so they may hold several words, options or
    // $PWD.
    std::string command =
        "cd '" + dir + "' && mkdir -p in && cd in && " + setUp + " && tar czf ../a.tar.gz " + flags + " " + members;
    // This is EXPECT because a gtest ASSERT returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir + "/a.tar.gz";
}

TEST(Updater, OnlyARegularFileNamedRavlinWithSafeNeighboursIsTaken) {
    auto good =
        extract(archiveOf("echo one > README && printf 'binary' > ravlin", "README ravlin"), "a.tar.gz", "ravlin");
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(*good, "binary");

    struct Case {
        std::string setUp, members, flags, error;
    };
    // A folder, a symlink and a file in a subfolder do not count as ravlin. The last two rows need
    // -P, since tar would otherwise strip the leading slash or the ../ part from the stored name.
    const Case cases[] = {
        {"mkdir ravlin", "ravlin", "", "a.tar.gz has no ravlin"},
        {"echo x > target && ln -s target ravlin", "ravlin target", "", "a.tar.gz has no ravlin"},
        {"mkdir sub && echo x > sub/ravlin", "sub/ravlin", "", "a.tar.gz has no ravlin"},
        {"mkdir -p d && echo x > ravlin", "--transform=s,^ravlin$,d/../../ravlin, ravlin", "-P",
         "a.tar.gz holds the unsafe path \"d/../../ravlin\""},
        {"echo x > ravlin", "\"$PWD/ravlin\"", "-P", "a.tar.gz holds the unsafe path \""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        auto taken = extract(archiveOf(c.setUp, c.members, c.flags), "a.tar.gz", "ravlin");
        ASSERT_FALSE(taken);
        // Only the start is compared, because the absolute path in the last row depends on the
        // temporary folder.
        EXPECT_EQ(taken.error().message.substr(0, c.error.size()), c.error);
    }
    std::string notGzip = makeTempDir("archive") + "/a.tar.gz";
    writeFile(notGzip, "plain text");
    auto broken = extract(notGzip, "a.tar.gz", "ravlin");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("could not", 0), 0u) << broken.error().message;
}

TEST(Updater, AFolderWithoutWriteAccessIsNotWritable) {
    // Root writes everywhere, so as root the check runs in a child that has become nobody, on a folder of /tmp that
    // it can reach but not write.
    const bool root = ::geteuid() == 0;
    std::string dir = root ? std::string("/tmp/ravlin-locked-XXXXXX") : makeTempDir("locked");
    if (root) {
        // mkdtemp replaces the X's inside dir itself, so dir then holds the real path.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    }
    ::chmod(dir.c_str(), 0555);
    auto check = [&dir] {
        auto e = writable(dir);
        return e && e->notWritable && e->message == "not writable";
    };
    bool refused = false;
    if (root) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group must change first, since after setuid the process may no longer change it.
            // Exit code 2 marks this failure, apart from 0 for refused and 1 for not refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
        refused = WEXITSTATUS(status) == 0;
    } else {
        refused = check();
    }
    ::chmod(dir.c_str(), 0755);
    EXPECT_TRUE(refused);
    // With write access back, the same folder gives no error, and the check has left no file
    // behind.
    EXPECT_FALSE(writable(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    if (root) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ravlin::selfupdate
