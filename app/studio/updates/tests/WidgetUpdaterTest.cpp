// The Studio widget's updater on a private base folder: seeding from the resources (first launch, the same
// archive again, an older and a same-version archive), updates from a loopback update service (signed, and every
// way an answer or archive can be wrong), the rollback when the active script is missing, and the folders it
// publishes in the configuration file.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "app/studio/updates/tests/ToolFixture.h"
#include "app/studio/updates/tests/UpdateService.h"

namespace plix::updates {
namespace {

using testing::Entry;
using testing::SigningKey;
using testing::UpdateService;

// Lower-case hex, as the manifest lines and the state's seedChecksum hold it, without the
// "sha256:" prefix of the service's answers.
QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A widget archive as the build packs it: its files, the manifest of their digests and its signature.
struct WidgetArchive {
    QString version;
    // When false, plix-ai.js is missing from the zip and from the manifest alike, so the signature
    // still fits and only the script's absence is left to find.
    bool withScript = true;
    const SigningKey* signer = nullptr;  // the test's key unless another is given
    QByteArray tamperedScript;  // shipped in place of the signed script
    QByteArray versionFile;  // in place of {"version": <version>}
};

// Runs one updater over the bench's folders against a local service. bundle() writes the archive
// shipped with the application and offer() publishes one on the service; seedLog() and check()
// then run the updater and return what it printed.
class WidgetUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loopback address is in place before either updater is built.
        bench.defaults.set("plix_api_base_url", service.address());
        tools = bench.make();
        updater = make();
    }
    std::unique_ptr<WidgetUpdater> make() {
        // The callbacks reach tools and the broadcast list through the fixture when they are
        // called, so tools has to exist by the time an update is downloaded.
        return std::make_unique<WidgetUpdater>(WidgetUpdater::Options{
            .base = bench.base,
            .resources = bench.resources,
            .trustedKeys = bench.key.trusted(),
            .signingTeam = bench.key.id,
            .fetchRemoteResource = [this](const QString& name,
                                          qint64 internal) { return tools->fetchRemoteResource(name, internal); },
            .broadcastBundleVersion =
                [this](const QString& version) {
                    // The same mutex guards broadcastList(), so the callback may run on another
                    // thread than the test's.
                    std::lock_guard lock(mutex);
                    broadcasts << version;
                },
        });
    }
    QByteArray archive(const WidgetArchive& a) {
        const QByteArray script = "export const version = '" + a.version.toUtf8() + "';\n";
        // Only a null versionFile gets the default; an empty but non-null one would be packed as
        // given.
        const QByteArray versionFile =
            a.versionFile.isNull() ? QJsonDocument(QJsonObject{{"version", a.version}}).toJson() : a.versionFile;
        QList<Entry> files{
            {"loader.js", "import('./plix-ai.js');\n"}, {"version.json", versionFile}, {"assets/badge.css", "b{}"}};
        if (a.withScript) files.append({"plix-ai.js", script});
        QByteArray manifest;
        for (const Entry& file : files) manifest += sha256(file.data) + "  " + file.name.toUtf8() + "\n";
        // The script is swapped after its digest went into the manifest. The signature over the
        // manifest stays valid while the digest line no longer fits the file, which is the one
        // fault the tampering case needs.
        if (!a.tamperedScript.isNull())
            for (Entry& file : files)
                if (file.name == "plix-ai.js") file.data = a.tamperedScript;
        // Added after the digest loop, so the manifest lists neither itself nor its signature.
        files.append({"files.sha256", manifest});
        // Only the manifest's bytes are signed; the other files are covered through their digests
        // in it.
        files.append({"files.sha256.sig", (a.signer ? a.signer : &bench.key)->signatureFile(manifest)});
        const QString path = testing::tempDir("widget") + "/w.zip";
        testing::writeZip(path, files);
        return testing::readAll(path);
    }
    void bundle(const WidgetArchive& a) { testing::writeBytes(bench.resources + "/plix-ai-widget.zip", archive(a)); }
    // asked is the internal version the updater sends in its question, internal the one the answer
    // announces. With 42 and the default 0, the question under ".../plix-devtools-widget/0/" is
    // answered with internalVersion 42.
    void offer(const QByteArray& bytes, const QString& version, qint64 internal, std::optional<QString> checksum = {},
               qint64 asked = 0) {
        // The inner offer() registers the archive under /files/ and returns the JSON, which is
        // then registered under the path of the question.
        service.answer(checkPath(asked), 200,
                       service.offer("w-" + version + ".zip", bytes, version, internal, checksum));
    }
    static QString checkPath(qint64 internal) {
        return QString("/api/resource-update/plix-devtools-widget/%1/").arg(internal);
    }
    // GoogleTest allows one stdout capture at a time, so this must not be called inside another
    // capture. The text holds the output of this one call, which lets tests compare it with an
    // empty string.
    QString seedLog() {
        ::testing::internal::CaptureStdout();
        updater->seedWidget();
        return QString::fromStdString(::testing::internal::GetCapturedStdout());
    }
    std::pair<bool, QString> check() {
        ::testing::internal::CaptureStdout();
        const bool ok = updater->checkForWidgetUpdate();
        return {ok, QString::fromStdString(::testing::internal::GetCapturedStdout())};
    }
    // Hidden entries are listed too, so a leftover temporary folder would fail the comparisons. A
    // missing folder gives an empty list, and sorting by name makes the order predictable.
    QStringList versions() const {
        return QDir(updater->folder() + "/versions")
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    bool stagingGone() const { return !QFileInfo::exists(updater->folder() + "/.staging"); }
    QStringList broadcastList() {
        std::lock_guard lock(mutex);
        return broadcasts;
    }
    // The configuration is loaded on each call, so the pair shows what the updater has published
    // by then: the active folder first, the previous one second.
    std::pair<QString, QString> published() const {
        const PlixConfig config = PlixConfig::load();
        return {config.aiAssistant.assetPath, config.aiAssistant.previousAssetPath};
    }
    QString folderOf(const QString& version) const { return QDir::cleanPath(updater->versionFolder(version)); }

    testing::ToolBench bench{Paths::shared().baseDir};
    // Members are destroyed in reverse order, so the service outlives both updaters, and tools
    // outlives the updater whose callback uses it.
    UpdateService service;
    std::unique_ptr<BundledToolUpdater> tools;
    std::unique_ptr<WidgetUpdater> updater;
    std::mutex mutex;
    QStringList broadcasts;
};

TEST_F(WidgetUpdaterTest, FirstLaunchSeedsThenTheSameArchiveIsLeftAlone) {
    bundle({"1.0.0"});
    // Taken over the zip file as a whole, not over its contents; the state keeps it to recognise
    // an archive that was already handled.
    const QString digest = QString::fromLatin1(sha256(testing::readAll(bench.resources + "/plix-ai-widget.zip")));
    EXPECT_TRUE(seedLog().contains("[WidgetUpdater] Seeded widget 1.0.0 from the app bundle"));
    EXPECT_EQ(versions(), QStringList{"1.0.0"});
    // A file in a subfolder shows that the archive's directories survive unpacking.
    EXPECT_TRUE(QFileInfo(folderOf("1.0.0") + "/assets/badge.css").isFile());
    // The values are active, previous, remoteInternalVersion, seedChecksum and rejected, in that
    // order.
    EXPECT_EQ(updater->loadWidgetState(), (WidgetState{"1.0.0", std::nullopt, 0, digest, {}}));
    // Sorted keys, no nulls for what is absent.
    EXPECT_EQ(testing::readAll(updater->folder() + "/.state.json"),
              QJsonDocument(QJsonObject{{"active", "1.0.0"},
                                        {"rejected", QJsonArray()},
                                        {"remoteInternalVersion", 0},
                                        {"seedChecksum", digest}})
                  .toJson(QJsonDocument::Indented));
    EXPECT_EQ(published(), std::make_pair(folderOf("1.0.0"), QString()));
    EXPECT_TRUE(QFileInfo(published().first).isAbsolute());
    EXPECT_TRUE(stagingGone());
    EXPECT_EQ(broadcastList(), QStringList{"1.0.0"});
    EXPECT_EQ(updater->currentWidgetVersion(), "1.0.0");

    // The same archive and an intact installation: nothing unpacked, nothing logged.
    EXPECT_EQ(seedLog(), "");
    // Still one entry: a launch that changes nothing does not broadcast.
    EXPECT_EQ(broadcastList(), QStringList{"1.0.0"});
    // A state file without "rejected" counts as absent: seeded again from 0.
    testing::writeBytes(updater->folder() + "/.state.json", R"({"active": "1.0.0", "remoteInternalVersion": 7})");
    EXPECT_EQ(updater->loadWidgetState(), WidgetState{});
    // The folder of 1.0.0 is untouched here, so the discarded state alone causes the new seeding.
    EXPECT_TRUE(seedLog().contains("Seeded widget 1.0.0"));
}

TEST_F(WidgetUpdaterTest, ASignedUpdateSwitchesInAndAnOlderBundleIsOnlyWeighed) {
    bundle({"1.0.0"});
    updater->seedWidget();
    // The question carries 0 because a seeded widget has no internal version from the service yet;
    // the answer raises it to 42.
    offer(archive({"1.2.0"}), "1.2.0", 42);
    const auto [ok, log] = check();
    ASSERT_TRUE(ok) << log.toStdString();
    EXPECT_TRUE(log.contains("[WidgetUpdater] Widget 1.0.0 \u2192 1.2.0 available, downloading"));
    EXPECT_TRUE(log.contains("[WidgetUpdater] Activated widget 1.2.0"));
    const WidgetState updated = updater->loadWidgetState();
    EXPECT_EQ(updated.active, "1.2.0");
    EXPECT_EQ(updated.previous, "1.0.0");
    EXPECT_EQ(updated.remoteInternalVersion, 42);
    EXPECT_EQ(versions(), (QStringList{"1.0.0", "1.2.0"}));
    EXPECT_TRUE(stagingGone());
    EXPECT_EQ(published(), std::make_pair(folderOf("1.2.0"), folderOf("1.0.0")));
    EXPECT_EQ(broadcastList(), (QStringList{"1.0.0", "1.2.0"})) << "the connected widgets hear of the new version";
    // The exact list proves the order and the number of requests: one question, then one download.
    EXPECT_EQ(service.paths(), (QStringList{checkPath(0), "/files/w-1.2.0.zip"}));

    // The application brings an older widget: unpacked, weighed and dropped; only the seed digest changes.
    bundle({"1.1.0"});
    EXPECT_TRUE(seedLog().contains("[WidgetUpdater] Keeping widget 1.2.0; bundled 1.1.0 is older"));
    WidgetState kept = updater->loadWidgetState();
    EXPECT_EQ(kept.seedChecksum,
              QString::fromLatin1(sha256(testing::readAll(bench.resources + "/plix-ai-widget.zip"))));
    // Levelling the one field that may differ lets the next line compare the rest of the state at
    // once.
    kept.seedChecksum = updated.seedChecksum;
    EXPECT_EQ(kept, updated);
    EXPECT_EQ(versions(), (QStringList{"1.0.0", "1.2.0"}));
    EXPECT_EQ(seedLog(), "") << "weighed once";

    // A new archive of the active version replaces its folder; previous stays, the widgets hear of it again.
    bundle({"1.2.0"});
    // This stray file tells replacing from unpacking over: it would survive if the new files were
    // merely written into the existing folder.
    testing::writeBytes(folderOf("1.2.0") + "/stale.js", "old");
    EXPECT_TRUE(seedLog().contains("Seeded widget 1.2.0"));
    EXPECT_FALSE(QFileInfo::exists(folderOf("1.2.0") + "/stale.js"));
    // Had the reseeding treated 1.2.0 as the version being left, previous would now name the
    // active version and a rollback would lead nowhere.
    EXPECT_EQ(updater->loadWidgetState().previous, "1.0.0");
    // Seeding sets the internal version back from 42 to 0, so the next check asks under
    // checkPath(0) again.
    EXPECT_EQ(updater->loadWidgetState().remoteInternalVersion, 0);
    EXPECT_EQ(broadcastList().last(), "1.2.0");
}

TEST_F(WidgetUpdaterTest, AnswersWithoutAnUpdateChangeAtMostTheInternalVersion) {
    bundle({"2.0.0"});
    updater->seedWidget();
    const WidgetState seeded = updater->loadWidgetState();
    struct Case {
        const char* what;
        QString version;
        QString logged;
    } cases[] = {
        {"the active version", "2.0.0", ""},
        {"an older version", "1.9.9", "[WidgetUpdater] Keeping widget 2.0.0; published 1.9.9 is not newer"},
    };
    // Follows what the updater should have stored: the first case asks with 0 and is told 5, the
    // second asks with 5 and is told 10.
    qint64 internal = 0;
    for (const Case& c : cases) {
        service.forget();
        // The archive is sound and can be downloaded, so a missing download is the updater's
        // decision and not a failed fetch.
        service.answer(checkPath(internal), 200, service.offer("x.zip", archive({c.version}), c.version, internal + 5));
        const auto [ok, log] = check();
        EXPECT_TRUE(ok) << c.what;
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << log.toStdString();
        }
        EXPECT_EQ(service.paths(), QStringList{checkPath(internal)}) << c.what << ": nothing downloaded";
        internal += 5;
        EXPECT_EQ(updater->loadWidgetState().remoteInternalVersion, internal) << c.what;
    }
    WidgetState after = updater->loadWidgetState();
    // The internal version is 10 by now; with it set back, the comparison shows that no other
    // field moved.
    after.remoteInternalVersion = 0;
    EXPECT_EQ(after, seeded);
    // A version rolled back from earlier is never fetched again; a 404 is no update.
    updater->writeWidgetState({seeded.active, std::nullopt, 10, seeded.seedChecksum, {"2.1.0"}});
    service.forget();
    offer(archive({"2.1.0"}), "2.1.0", 11, std::nullopt, 10);
    const auto [ok, log] = check();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.contains("[WidgetUpdater] Widget 2.1.0 was rejected earlier, not retrying"));
    EXPECT_EQ(service.paths(), QStringList{checkPath(10)});
    service.answer(checkPath(10), 404, "");
    EXPECT_TRUE(check().first);
}

TEST_F(WidgetUpdaterTest, ABadUpdateLeavesNothingBehindAndIsTriedAgain) {
    bundle({"1.0.0"});
    updater->seedWidget();
    // Compared as a whole after each case: a failed update must not even store the announced
    // internal version 9. It stays 0, which is why each case can be answered under checkPath(0).
    const WidgetState seeded = updater->loadWidgetState();
    // A complete key whose signatures are well-formed, but which is not handed to the updater as
    // trusted.
    SigningKey stranger;
    const QByteArray good = archive({"1.1.0"});
    const QString goodDigest = QString::fromLatin1(sha256(good));
    struct Case {
        const char* what;
        QByteArray bytes;
        // Without a value the true digest is offered, so the failure has to come from the archive
        // itself. The QString() of the last case is a value, though an empty one, and removes the
        // key from the answer.
        std::optional<QString> checksum;
        // A fragment searched for in the log, so a case may give just the start of a longer
        // message.
        QString failure;
    } cases[] = {
        {"signed by another key", archive({"1.1.0", true, &stranger}), std::nullopt, "archive is not signed by Plix"},
        {"a file changed after signing", archive({"1.1.0", true, nullptr, "fetch('//evil.example')"}), std::nullopt,
         "file not covered by the signature: plix-ai.js"},
        {"a version mismatch", archive({"1.3.0"}), std::nullopt,
         "archive is version 1.3.0, the backend announced 1.1.0"},
        {"no script", archive({"1.1.0", false}), std::nullopt, "archive holds no plix-ai.js"},
        {"a version with a suffix", archive({"1.1.0", true, nullptr, {}, R"({"version": "1.1.0-beta"})"}), std::nullopt,
         "archive holds no version.json with a dotted-numeric version"},
        {"no zip", "this is no zip", std::nullopt, "corrupt archive"},
        {"a wrong checksum", good, "sha256:" + QString(64, '0'),
         "checksum mismatch: got " + goodDigest + ", expected " + QString(64, '0')},
        {"an upper-case prefix", good, "SHA256:" + goodDigest, "checksum mismatch"},
        {"no checksum", good, QString(), "the backend published no checksum for this release"},
    };
    for (const Case& c : cases) {
        // Clears the requests only. The answers stay, but offer() overwrites both of them, since
        // the version and the asked number are the same in each case.
        service.forget();
        // Announced as 1.1.0 whatever the archive holds, which is newer than the seeded 1.0.0, so
        // the updater does not dismiss it as an old version.
        offer(c.bytes, "1.1.0", 9, c.checksum);
        const auto [ok, log] = check();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(log.contains("[WidgetUpdater] Widget update check failed: ")) << c.what;
        EXPECT_TRUE(log.contains(c.failure)) << c.what << ": " << log.toStdString();
        EXPECT_EQ(versions(), QStringList{"1.0.0"}) << c.what;
        EXPECT_TRUE(stagingGone()) << c.what;
        EXPECT_EQ(updater->loadWidgetState(), seeded) << c.what;
    }
    // Upper-case digits after the lower-case prefix are the same digest; the version failed before is tried again.
    service.forget();
    offer(good, "1.1.0", 9, "sha256:" + goodDigest.toUpper());
    // Success here also shows that failed downloads do not put a version on the rejected list,
    // unlike a rollback.
    EXPECT_TRUE(check().first);
    EXPECT_EQ(updater->currentWidgetVersion(), "1.1.0");
}

TEST_F(WidgetUpdaterTest, AVersionWithoutItsScriptRollsBack) {
    bundle({"1.0.0"});
    updater->seedWidget();
    offer(archive({"1.1.0"}), "1.1.0", 3);
    // Needed for what follows: 1.1.0 must be active with 1.0.0 as previous, or there would be
    // nothing to roll back to.
    ASSERT_TRUE(check().first);
    // The script of the active version goes; the application carries no usable widget.
    QFile::remove(folderOf("1.1.0") + "/plix-ai.js");
    testing::writeBytes(bench.resources + "/plix-ai-widget.zip", "broken");
    // One call gives all three messages: the failed seeding does not keep the updater from
    // examining the active version afterwards.
    const QString log = seedLog();
    EXPECT_TRUE(log.contains("[WidgetUpdater] Failed to seed the widget: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("[WidgetUpdater] Active widget 1.1.0 is missing plix-ai.js, rolling back"));
    EXPECT_TRUE(log.contains("[WidgetUpdater] Rolled the widget back to 1.0.0"));
    const WidgetState rolled = updater->loadWidgetState();
    EXPECT_EQ(rolled.active, "1.0.0");
    // The rollback uses up previous, so a second failure finds no version to return to.
    EXPECT_EQ(rolled.previous, std::nullopt);
    // The abandoned version is remembered here and its folder is deleted, so later checks do not
    // fetch it again.
    EXPECT_EQ(rolled.rejected, QStringList{"1.1.0"});
    EXPECT_EQ(versions(), QStringList{"1.0.0"});
    EXPECT_EQ(published(), std::make_pair(folderOf("1.0.0"), QString()));
    EXPECT_EQ(broadcastList().last(), "1.0.0");

    // Broken again with nothing to go back to: nothing active, no folders, nothing published.
    QFile::remove(folderOf("1.0.0") + "/plix-ai.js");
    EXPECT_TRUE(seedLog().contains("[WidgetUpdater] Widget 1.0.0 is unusable and there is nothing to roll back to"));
    EXPECT_EQ(updater->loadWidgetState().active, std::nullopt);
    // 1.0.0 is not added, although it was unusable too; there was no rollback from it.
    EXPECT_EQ(updater->loadWidgetState().rejected, QStringList{"1.1.0"});
    EXPECT_EQ(versions(), QStringList{});
    EXPECT_EQ(published(), std::make_pair(QString(), QString()));
    // Without an active version the service is not asked.
    service.forget();
    // Having nothing to ask about counts as success, not as a failed check.
    EXPECT_TRUE(check().first);
    EXPECT_EQ(service.paths(), QStringList{});
}

TEST_F(WidgetUpdaterTest, TheDevModeMarkerStopsChecksAndHidesTheVersion) {
    bundle({"1.0.0"});
    updater->seedWidget();
    // An empty file in the base folder, not in the widget's own; its presence alone is enough.
    testing::writeBytes(bench.base + "/.dev-mode", "");
    EXPECT_TRUE(check().first);
    EXPECT_EQ(service.paths(), QStringList{});
    EXPECT_EQ(updater->currentWidgetVersion(), std::nullopt);
}

TEST_F(WidgetUpdaterTest, TheToolCheckEndsWithTheWidgetsAndCountsItsFailure) {
    bundle({"1.0.0"});
    updater->seedWidget();
    auto options = tools->options();
    // Without tools the cycle consists of the widget check alone, so a reported failure can only
    // stem from it.
    options.tools = {};
    options.checkWidget = [this] { return updater->checkForWidgetUpdate(); };
    BundledToolUpdater cycle(options);
    // A 500 is a failed check, while a 404 means that there is no update.
    service.answer(checkPath(0), 500, "down");
    // Two flags, because failed alone could not tell a successful end from a check that is still
    // running.
    bool failed = false, finished = false;
    QObject::connect(&cycle, &BundledToolUpdater::checkFinished, [&](bool f) {
        failed = f;
        finished = true;
    });
    cycle.checkNow();
    // Asserted, since failed means nothing until the signal has arrived.
    ASSERT_TRUE(plix::testing::waitUntil([&] { return finished; }));
    EXPECT_TRUE(failed);
    EXPECT_EQ(service.paths(), QStringList{checkPath(0)});
}

}  // namespace
}  // namespace plix::updates
