// The archive installer on a real base folder: checksum rules, the archive's shape, zip-slip, absolute paths and
// links refused, the signature (error 2) and the signer (error 3), a version that would leave the tools folder,
// and downloads: status, scheme and size.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "app/studio/updates/tests/ToolFixture.h"
#include "tests/support/AnsweringHttpServer.h"

namespace plix::updates {
namespace {

using testing::Entry;
using testing::script;
using testing::ToolBench;

// Computed with Qt alone, so the installer's own hashing is checked against an independent result.
// The digest is 64 lower-case hex digits. A path that cannot be opened reads as no bytes, so it
// would give the hash of empty input and not an error.
QString sha256(const QString& path) {
    return QString::fromLatin1(QCryptographicHash::hash(testing::readAll(path), QCryptographicHash::Sha256).toHex());
}

// One signed archive is installed under five spellings of its digest. The digits may be in either
// case, but the prefix has to be exactly "sha256:", so the right digest behind "SHA256:" is still
// a mismatch.
TEST(ToolArchive, TheChecksumMatchesWithTheLowerCasePrefixOrNoneInEitherCase) {
    ToolBench bench;
    const BundledTool tool = bench.tool("opencode");
    const QString archive = testing::tempDir("zip") + "/opencode.zip";
    const QByteArray executable = script("echo agent");
    testing::writeToolArchive(archive, "opencode", executable, bench.key);
    const QString digest = sha256(archive);
    // With the hash itself settled here, a mismatch in the loop can only come from how the
    // expected text is compared.
    EXPECT_EQ(sha256OfFile(archive).value(), digest);
    struct Case {
        QString expected;
        bool matches;
    };
    const Case cases[] = {{"sha256:" + digest, true},
                          {digest.toUpper(), true},
                          {"sha256:" + digest.toUpper(), true},
                          {"SHA256:" + digest, false},
                          {"sha256:" + QString(64, '0'), false}};
    const ToolLayout layout = ToolLayout::forBase(bench.base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // An installed version is accepted without looking at the checksum. Left in place, the
        // folder from one matching case would make the later mismatching cases succeed.
        QDir(layout.versionsFolder(tool)).removeRecursively();
        const auto installed = installArchive(layout, tool, "2.5.0", archive, c.expected, false, bench.key.trusted());
        EXPECT_EQ(bool(installed), c.matches);
        if (c.matches) {
            EXPECT_EQ(testing::readAll(layout.installedExecutable(tool, "2.5.0")), executable);
            // writeZip stores files with mode 0644, so the execute permission has to come from the
            // installer and not from the archive.
            EXPECT_TRUE(QFileInfo(layout.installedExecutable(tool, "2.5.0")).isExecutable());
            // The archive also held opencode.sig. Hidden is in the filter so that a leftover dot
            // file would count as well.
            EXPECT_EQ(QDir(layout.versionFolder(tool, "2.5.0"))
                          .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                      QStringList{"opencode"})
                << "only the executable is taken";
        } else {
            EXPECT_EQ(installed.error().domain, "BundledToolUpdater");
            EXPECT_EQ(installed.error().code, 1);
            // Only the beginning is compared. The digest quoted after "got" is the computed one in
            // lower case, however the expected one was written.
            EXPECT_TRUE(
                installed.error().description.startsWith("checksum mismatch for opencode 2.5.0: got " + digest));
            EXPECT_FALSE(QFileInfo::exists(layout.versionFolder(tool, "2.5.0")));
        }
        // Checked on both paths: the extraction folder has to be gone after an install as well as
        // after a refusal.
        EXPECT_FALSE(QFileInfo::exists(layout.extractionFolder(tool, "2.5.0")));
    }
    // Installed already and no overwrite: done at once, whatever the archive and its checksum.
    ASSERT_TRUE(installArchive(layout, tool, "2.5.0", archive, std::nullopt, false, bench.key.trusted()));
    // The loop ended on a mismatch that left no version folder, so the call just above really
    // installs, and a nullopt checksum means none is compared. This call then names a file that
    // does not exist and still succeeds.
    EXPECT_TRUE(installArchive(layout, tool, "2.5.0", "/nonexistent.zip", "sha256:bad", false, bench.key.trusted()));
}

// Each case is compared with a part of the error text, then the disk is searched for anything left
// behind. No checksum is given, so the refusal has to come from the content of the archive.
TEST(ToolArchive, ArchivesOfTheWrongShapeOrThatReachOutsideAreRefusedAndLeaveNothing) {
    ToolBench bench;
    const BundledTool tool = bench.tool("opencode");
    const ToolLayout layout = ToolLayout::forBase(bench.base);
    const QByteArray executable = script("echo agent");
    const QByteArray signature = bench.key.signatureFile(executable);
    // Serves twice: as the absolute entry name in one case, and as a place that has to stay empty
    // after all of them.
    const QString outside = bench.base + "/bin/escaped";
    struct Case {
        const char* why;
        QList<Entry> entries;
        const char* error;
    };
    // The zip-slip and absolute path cases also carry a valid executable and signature, so the one
    // stray entry is enough to refuse the whole archive. "no such file" is the answer when the
    // archive unpacks but has no regular executable at its top level. That covers the nested
    // folder and also a link to a correctly signed file beside it.
    const QList<Case> cases = {
        {"nested in a folder",
         {{"dist/", {}, Entry::folder}, {"dist/opencode", executable}, {"dist/opencode.sig", signature}},
         "no such file"},
        {"zip-slip",
         {{"../../escaped", "x"}, {"opencode", executable}, {"opencode.sig", signature}},
         "corrupt archive"},
        {"absolute path", {{outside, "x"}, {"opencode", executable}, {"opencode.sig", signature}}, "corrupt archive"},
        {"a link leaving the folder",
         {{"opencode", {}, Entry::symlink, "../../escaped"}, {"opencode.sig", signature}},
         "corrupt archive"},
        {"the executable as a link inside",
         {{"real", executable}, {"opencode", {}, Entry::symlink, "real"}, {"opencode.sig", signature}},
         "no such file"},
        {"not a zip", {}, "corrupt archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString archive = testing::tempDir("zip") + "/opencode.zip";
        // An empty entry list stands for a file that merely begins like a zip. It is written as
        // raw bytes because writeZip would produce a well-formed archive.
        if (c.entries.isEmpty())
            testing::writeBytes(archive, "PK but not really");
        else
            testing::writeZip(archive, c.entries);
        // A leftover extraction folder of an interrupted run is no obstacle.
        testing::writeBytes(layout.extractionFolder(tool, "2.5.0") + "/leftover", "x");
        // The leftover file means extraction starts in a folder that already exists, and the check
        // below expects that file to be gone too.
        const auto installed = installArchive(layout, tool, "2.5.0", archive, std::nullopt, false, bench.key.trusted());
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().description.contains(c.error)) << installed.error().description.toStdString();
        EXPECT_FALSE(QFileInfo::exists(layout.versionFolder(tool, "2.5.0")));
        EXPECT_FALSE(QFileInfo::exists(layout.extractionFolder(tool, "2.5.0")));
        EXPECT_FALSE(QFileInfo::exists(outside));
        EXPECT_FALSE(QFileInfo::exists(bench.base + "/escaped"));
    }
}

// Error 2 means there is no signature or it does not fit the executable's bytes. Error 3 means the
// signature fits, but the key that made it is not the trusted one.
TEST(ToolArchive, ASignatureThatDoesNotVerifyIsError2AndAnotherSignerError3) {
    ToolBench bench;
    const BundledTool tool = bench.tool("plix-devtools-helper");
    const ToolLayout layout = ToolLayout::forBase(bench.base);
    const QByteArray executable = script("echo helper");
    testing::SigningKey stranger;
    // A key that claims the trusted id without being the trusted key.
    QByteArray claimed = stranger.signatureFile(executable);
    // The text now names the bench key's id while the signature is still the stranger's. Comparing
    // ids alone would accept it, so the expected error 3 shows that the key itself is compared.
    claimed.replace(stranger.id.toLatin1(), bench.key.id.toLatin1());
    struct Case {
        const char* why;
        QList<Entry> entries;
        int code;
    };
    // In the second case the signature covers the script without the added "#", so one extra byte
    // is enough for error 2. The last two signatures do fit their bytes, which is why they give 3
    // and not 2.
    const QList<Case> cases = {
        {"no signature", {{"plix-devtools-helper", executable}}, 2},
        {"the executable changed after signing",
         {{"plix-devtools-helper", executable + "#"},
          {"plix-devtools-helper.sig", bench.key.signatureFile(executable)}},
         2},
        {"signed by another key",
         {{"plix-devtools-helper", executable}, {"plix-devtools-helper.sig", stranger.signatureFile(executable)}},
         3},
        {"another key claiming the trusted id",
         {{"plix-devtools-helper", executable}, {"plix-devtools-helper.sig", claimed}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString archive = testing::tempDir("zip") + "/helper.zip";
        testing::writeZip(archive, c.entries);
        const auto installed =
            installArchive(layout, tool, "0.29.0", archive, std::nullopt, false, bench.key.trusted());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().domain, "BundledToolUpdater");
        EXPECT_EQ(installed.error().code, c.code);
        // The id in the second message is the tool's requiredTeamIdentifier, which toolsSignedBy
        // set to the bench key's id.
        EXPECT_EQ(installed.error().description, c.code == 2
                                                     ? "codesign verification failed for plix-devtools-helper"
                                                     : "plix-devtools-helper is not signed by team " + bench.key.id);
        EXPECT_FALSE(QFileInfo::exists(layout.versionFolder(tool, "0.29.0")));
    }

    // A failed re-seed of the version in use keeps the working copy the link points to.
    bench.installDirectly("plix-devtools-helper", "0.29.0", executable);
    const QString archive = testing::tempDir("zip") + "/helper.zip";
    testing::writeZip(archive, cases[2].entries);
    // Overwrite is true here. With false the installer would return success for the version
    // already present and never look at the signer.
    EXPECT_FALSE(installArchive(layout, tool, "0.29.0", archive, std::nullopt, true, bench.key.trusted()));
    EXPECT_EQ(testing::readAll(layout.installedExecutable(tool, "0.29.0")), executable);
}

// The archive is correctly signed, so the version string is the only reason left to refuse it.
TEST(ToolArchive, AVersionThatLeavesTheToolsFolderIsRefusedWithNothingOutsideTouched) {
    ToolBench bench;
    const BundledTool tool = bench.tool("opencode");
    const ToolLayout layout = ToolLayout::forBase(bench.base);
    const QString archive = testing::tempDir("zip") + "/opencode.zip";
    testing::writeToolArchive(archive, "opencode", script("echo"), bench.key);
    // What "../../x" would reach from the versions folder and from the extraction folder's name.
    testing::writeBytes(bench.base + "/bin/tools/x/keep", "mine");
    // The keep files are markers: replacing or clearing either folder would lose them.
    testing::writeBytes(bench.base + "/bin/x/keep", "mine");
    // Joined to bin/tools/versions/opencode, "../../x" becomes bin/tools/x and ".." becomes
    // bin/tools/versions. "a/b" would be a folder inside a folder, and an empty version would be
    // the tool's versions folder itself. Overwrite is true, so an accepted version would replace
    // what is there.
    for (const char* version : {"../../x", "..", "a/b", ""}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(installArchive(layout, tool, version, archive, std::nullopt, true, bench.key.trusted()));
        BundledToolState state;
        // Switching takes a version too and has to refuse the same strings by itself, without
        // relying on an earlier failed install.
        EXPECT_FALSE(bench.make()->switchActiveVersion(tool, version, state));
    }
    EXPECT_EQ(testing::readAll(bench.base + "/bin/tools/x/keep"), "mine");
    EXPECT_EQ(testing::readAll(bench.base + "/bin/x/keep"), "mine");
    // This is where the link to the active version would be, so no refused switch may have created
    // it.
    EXPECT_FALSE(QFileInfo::exists(bench.base + "/bin/tools/opencode"));
}

TEST(ToolArchive, DownloadsTakeOnlyA200OverHttpsOrLoopbackWithinTheSizeLimit) {
    plix::testing::AnsweringHttpServer server;
    server.answer("/ok.zip", 200, "archive bytes");
    server.answer("/empty", 204, "");
    server.answer("/big.zip", 200, std::string(4096, 'x'));
    const QString folder = testing::tempDir("staging");
    // The .staging folder does not exist yet, so the first download has to create it before it can
    // write.
    const QString destination = folder + "/.staging/opencode-2.5.0.zip";

    ASSERT_TRUE(downloadArchive(server.address + "/ok.zip", destination));
    EXPECT_EQ(testing::readAll(destination), "archive bytes");
    struct Case {
        QString url;
        qint64 limit;
        const char* error;
    };
    // 204 is a success status in HTTP but still refused, because only 200 counts. big.zip has 4096
    // bytes against a limit of 1024. The last two are turned down for their address, whatever an
    // answer might have been.
    const Case cases[] = {
        {server.address + "/empty", archiveSizeLimit, "bad server response"},
        {server.address + "/missing", archiveSizeLimit, "bad server response"},
        {server.address + "/big.zip", 1024, "larger than the limit"},
        {"http://example.invalid/tool.zip", archiveSizeLimit, "refused download address"},
        {"file:///etc/passwd", archiveSizeLimit, "refused download address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        // Removes the file of the successful download, so that the empty listing below speaks for
        // this case alone.
        QFile::remove(destination);
        const auto downloaded = downloadArchive(c.url, destination, c.limit);
        ASSERT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.error().description.contains(c.error)) << downloaded.error().description.toStdString();
        // The listing covers the whole folder with hidden files, so a partial file under another
        // name would show up too.
        EXPECT_EQ(QDir(folder + "/.staging").entryList(QDir::Files | QDir::Hidden), QStringList()) << "no file left";
    }
    // A file the download cannot be written to is the disk's failure, not the network's.
    ASSERT_TRUE(QDir().mkpath(destination + ".part"));
    // A folder now occupies the ".part" name that the download writes to, so the file cannot be
    // opened although the server would answer 200.
    const auto unwritable = downloadArchive(server.address + "/ok.zip", destination);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().domain, "file") << unwritable.error().description.toStdString();
    EXPECT_TRUE(unwritable.error().description.contains(destination + ".part"))
        << unwritable.error().description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination));
    ASSERT_TRUE(QDir(destination + ".part").removeRecursively());
    // The same destination with the folder out of the way: the failure now comes from the server's
    // answer, and the domain changes from "file" to "network".
    const auto missing = downloadArchive(server.address + "/missing", destination);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "network");
    EXPECT_TRUE(isAllowedDownloadUrl("https://updates.example.com/a.zip"));
    EXPECT_TRUE(isAllowedDownloadUrl("http://[::1]:8080/a.zip"));
    EXPECT_FALSE(isAllowedDownloadUrl("http://10.0.0.1/a.zip"));
}

}  // namespace
}  // namespace plix::updates
