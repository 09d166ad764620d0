/*
 * Installs, activates and rolls back versions of a browser widget kept in one folder per version,
 * with .state.json recording which are active, previous and rejected. An archive from the
 * application or the update service is unpacked into a staging folder, checked there, and renamed
 * into versions/ only when it passes. Activation then writes the state, publishes the folder paths
 * in the configuration, deletes other versions and broadcasts the new one. Each step reloads the
 * state from disk instead of keeping it in memory, so a change must be written before the paths
 * are synced. The serial queue orders the launch seeding and the state changes of an update check.
 */
#include "app/studio/updates/WidgetUpdater.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <chrono>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/updates/ToolLog.h"
#include "app/studio/updates/ToolSigningKey.h"
#include "app/studio/updates/Logging.h"

namespace plix::updates {

namespace {

// Leaves text empty, so it suits the kinds whose description is fixed or built from expected and
// actual. Kinds that print text are built with all four fields instead.
WidgetUpdaterError failure(WidgetUpdaterError::Kind kind, QString expected = {}, QString actual = {}) {
    return {kind, std::move(expected), std::move(actual), {}};
}

WidgetUpdaterError fromTool(const ToolError& error) {
    return {WidgetUpdaterError::Kind::other, {}, {}, describe(error)};
}

// A path that does not exist counts as removed, so callers can treat false as "something is still
// in the way".
bool removeAll(const QString& path) { return !QFileInfo::exists(path) || QDir(path).removeRecursively(); }

const QString resourceName = QStringLiteral("plix-devtools-widget");
const QString bundledArchive = QStringLiteral("plix-ai-widget.zip");

}  // namespace

QString WidgetUpdaterError::description() const {
    switch (kind) {
    case Kind::checksumMismatch: return QStringLiteral("checksum mismatch: got %1, expected %2").arg(actual, expected);
    case Kind::versionMismatch:
        return QStringLiteral("archive is version %1, the backend announced %2").arg(actual, expected);
    case Kind::missingChecksum: return QStringLiteral("the backend published no checksum for this release");
    case Kind::missingEntry: return QStringLiteral("archive holds no plix-ai.js");
    case Kind::invalidManifest: return QStringLiteral("archive holds no version.json with a dotted-numeric version");
    case Kind::badSignature: return QStringLiteral("archive is not signed by Plix: ") + text;
    case Kind::other: break;
    }
    return text;
}

// The signature is checked before any line is parsed, so the digests compared below come from a
// signed list. The folder and the list must then match in both directions: an extra, altered or
// missing file fails the check.
ToolResult<> verifyWidgetManifest(const QString& folder, const QString& team, const TrustedKeys& keys) {
    const QString manifest = folder + QLatin1Char('/') + widgetManifestName;
    if (auto verified = verifyCodeSignature(manifest, team, keys); !verified) return verified;
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(ToolError::file(QStringLiteral("cannot read ") + widgetManifestName));
    QMap<QString, QString> listed;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const qsizetype gap = line.indexOf("  ");
        // A SHA-256 digest is 64 hex digits, so the first double space has to sit at index 64 and
        // the path starts at 66. Since only the first gap counts, a path may itself contain two
        // spaces.
        if (gap != 64)
            return std::unexpected(ToolError::file(QStringLiteral("malformed line in ") + widgetManifestName));
        // The digest is lowered because the comparison below is case-sensitive. A path listed
        // twice keeps its last digest and counts once in listed.size().
        listed.insert(QString::fromUtf8(line.mid(66)), QString::fromLatin1(line.left(64)).toLower());
    }
    const QString signature = widgetManifestName + QStringLiteral(".sig");
    // Hidden and System widen the walk to dot files and dangling links, which would otherwise lie
    // in the folder without being compared with the list.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    qsizetype seen = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // The manifest cannot hold its own digest, nor that of the signature made over it.
        // Relative paths are compared, so a file of the same name in a subfolder still has to be
        // listed.
        if (relative == widgetManifestName || relative == signature) continue;
        // Tested before hashing, because reading a link yields its target's content, which may lie
        // outside the folder and change later.
        if (QFileInfo(path).isSymLink())
            return std::unexpected(ToolError::file(QStringLiteral("link in the widget: ") + relative));
        const auto digest = sha256OfFile(path);
        if (!digest) return std::unexpected(digest.error());
        const auto entry = listed.constFind(relative);
        if (entry == listed.cend() || *entry != *digest)
            return std::unexpected(ToolError::file(QStringLiteral("file not covered by the signature: ") + relative));
        ++seen;
    }
    // Each file that got this far matched an entry, so a smaller count means a listed file was not
    // found: with three paths listed and two files visited, 2 != 3 fails.
    if (seen != listed.size())
        return std::unexpected(ToolError::file(QStringLiteral("listed file missing from the widget")));
    return {};
}

// folder_ is built from options_.base after options was moved from, so options_ must stay declared
// before folder_ in the class.
WidgetUpdater::WidgetUpdater(Options options)
    : options_(std::move(options)),
      folder_(options_.base + QStringLiteral("/plix-ai-widget")),
      queue_(std::make_unique<platform::dispatch::SerialQueue>(QStringLiteral("de.tarvimox.plix.widget-updater"))) {
    if (options_.signingTeam.isEmpty()) options_.signingTeam = QStringLiteral(PLIX_TOOL_KEY_ID);
}

// Reads all or nothing: a missing file, broken JSON or one field of the wrong type gives the
// default state, as on a first launch. remoteInternalVersion and rejected are required, the other
// three may be absent.
WidgetState WidgetUpdater::loadWidgetState() const {
    QFile file(folder_ + QStringLiteral("/.state.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const QJsonObject object = document.object();
    WidgetState state;
    const QJsonValue internal = object.value("remoteInternalVersion");
    // JSON numbers arrive as doubles, so the value must survive a round trip through qint64: 50
    // passes, while 50.5 becomes 50, differs, and discards the state.
    if (!internal.isDouble() || internal.toDouble() != double(qint64(internal.toDouble()))) return {};
    state.remoteInternalVersion = qint64(internal.toDouble());
    const QJsonValue rejected = object.value("rejected");
    if (!rejected.isArray()) return {};
    for (const QJsonValue& entry : rejected.toArray()) {
        if (!entry.isString()) return {};
        state.rejected.append(entry.toString());
    }
    // Pairs each key with the field it fills. An absent key leaves the field unset, but an
    // explicit null is not undefined and fails the string test.
    for (auto [key, field] :
         {std::pair{"active", &state.active}, {"previous", &state.previous}, {"seedChecksum", &state.seedChecksum}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined()) continue;
        if (!value.isString()) return {};
        *field = value.toString();
    }
    return state;
}

// Unset optionals are left out, which loadWidgetState reads back as unset. A failed write is only
// logged, so callers carry on without knowing.
void WidgetUpdater::writeWidgetState(const WidgetState& state) const {
    QJsonObject object{{"remoteInternalVersion", state.remoteInternalVersion},
                       {"rejected", QJsonArray::fromStringList(state.rejected)}};
    if (state.active) object.insert("active", *state.active);
    if (state.previous) object.insert("previous", *state.previous);
    if (state.seedChecksum) object.insert("seedChecksum", *state.seedChecksum);
    Paths::ensuredFolder(QStringLiteral("plix-ai-widget"), options_.base);
    QString error;
    if (!replaceFile(folder_ + QStringLiteral("/.state.json"), QJsonDocument(object).toJson(QJsonDocument::Indented),
                     &error))
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to persist widget state: ") + error));
}

// False for an unset version, so callers can pass state.active directly and dereference it once
// this returned true.
bool WidgetUpdater::hasScript(const std::optional<QString>& version) const {
    return version && QFileInfo(versionFolder(*version) + QStringLiteral("/plix-ai.js")).isFile();
}

void WidgetUpdater::clearWidgetStaging() { removeAll(staging()); }

// Without a checksum, as for the bundled archive, only the digest comparison is skipped; the
// signature is still required. On success the unpacked folder passes to the caller, who must move
// or delete it, while a failure after its creation deletes it here.
WidgetResult<WidgetUpdater::Staged> WidgetUpdater::stageWidgetArchive(const QString& archive,
                                                                      const std::optional<QString>& checksum) {
    if (checksum) {
        const auto digest = sha256OfFile(archive);
        if (!digest) return std::unexpected(fromTool(digest.error()));
        // The published form may carry a prefix and capitals: "sha256:AB12" is compared as "ab12".
        const QString expected = QString(*checksum).remove(QStringLiteral("sha256:")).toLower();
        if (expected != *digest)
            return std::unexpected(failure(WidgetUpdaterError::Kind::checksumMismatch, expected, *digest));
    }
    const QString folder = staging() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder))
        return std::unexpected(
            WidgetUpdaterError{WidgetUpdaterError::Kind::other, {}, {}, QStringLiteral("cannot create ") + folder});
    auto failed = [&](WidgetUpdaterError error) -> WidgetResult<Staged> {
        removeAll(folder);
        return std::unexpected(std::move(error));
    };
    if (auto unzipped = unzipArchive(archive, folder); !unzipped) return failed(fromTool(unzipped.error()));
    // The widget's script runs in every served page with the socket's power: only files signed by Plix are used.
    if (auto verified = verifyWidgetManifest(folder, options_.signingTeam, options_.trustedKeys); !verified)
        return failed({WidgetUpdaterError::Kind::badSignature, {}, {}, describe(verified.error())});
    // The signature proves that the listed files are unaltered, not that the script is among them.
    if (!QFileInfo(folder + QStringLiteral("/plix-ai.js")).isFile())
        return failed(failure(WidgetUpdaterError::Kind::missingEntry));
    QFile manifest(folder + QStringLiteral("/version.json"));
    // A file that cannot be opened, bad JSON and a missing key all end as an undefined value, so
    // the one test below covers them. The version later names a folder, hence the format check
    // before it is returned.
    const QJsonDocument document =
        manifest.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(manifest.readAll()) : QJsonDocument();
    const QJsonValue version = document.object().value("version");
    if (!version.isString() || !isDottedVersion(version.toString()))
        return failed(failure(WidgetUpdaterError::Kind::invalidManifest));
    return Staged{folder, version.toString()};
}

// Replaces an installed folder of the same version, which has to go first because QDir::rename
// does not overwrite. On failure the staged folder stays: installWidgetArchive deletes it itself,
// and seedWidget leaves it to the final clearing of the staging folder.
WidgetResult<> WidgetUpdater::moveIntoVersions(const QString& staged, const QString& version) {
    const QString target = versionFolder(version);
    QDir().mkpath(folder_ + QStringLiteral("/versions"));
    if (!removeAll(target))
        return std::unexpected(
            WidgetUpdaterError{WidgetUpdaterError::Kind::other, {}, {}, QStringLiteral("cannot remove ") + target});
    if (!QDir().rename(staged, target))
        return std::unexpected(WidgetUpdaterError{
            WidgetUpdaterError::Kind::other, {}, {}, QStringLiteral("cannot move the widget to ") + target});
    return {};
}

// The version read from the archive decides the folder. An archive holding 1.3.9 when 1.4.0 was
// announced is dropped before it can touch versions/; an empty expectedVersion skips that
// comparison.
WidgetResult<QString> WidgetUpdater::installWidgetArchive(const QString& archive, const QString& checksum,
                                                          const QString& expectedVersion) {
    auto staged = stageWidgetArchive(archive, checksum);
    if (!staged) return std::unexpected(staged.error());
    if (!expectedVersion.isEmpty() && staged->version != expectedVersion) {
        removeAll(staged->folder);
        return std::unexpected(failure(WidgetUpdaterError::Kind::versionMismatch, expectedVersion, staged->version));
    }
    if (auto moved = moveIntoVersions(staged->folder, staged->version); !moved) {
        removeAll(staged->folder);
        return std::unexpected(moved.error());
    }
    return staged->version;
}

void WidgetUpdater::setActiveWidget(const QString& version, WidgetState& state) {
    if (!state.active)
        state.previous.reset();
    else if (*state.active != version)
        state.previous = hasScript(state.active) ? state.active : std::nullopt;
    state.active = version;
    // The order matters: syncWidgetAssetPaths reads the state back from disk, and the
    // configuration must name the new folders before the old ones are deleted.
    writeWidgetState(state);
    syncWidgetAssetPaths();
    pruneWidgetVersions(state.active, state.previous);
    options_.broadcastBundleVersion(version);
}

// An unset argument matches no name, so passing two of them empties the versions folder.
void WidgetUpdater::pruneWidgetVersions(const std::optional<QString>& active, const std::optional<QString>& previous) {
    const QDir versions(folder_ + QStringLiteral("/versions"));
    if (!versions.exists()) return;
    for (const QString& name :
         versions.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (name == active || name == previous) continue;
        const QString path = versions.filePath(name);
        // A link to a folder is removed as a file, since recursing through it would delete the
        // target's content.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// An unset version is published as an empty path. The configuration is written only when one of
// the two paths differs, so calling this repeatedly costs no more than the reads.
void WidgetUpdater::syncWidgetAssetPaths() {
    const WidgetState state = loadWidgetState();
    const QString active =
        state.active ? QDir::cleanPath(QFileInfo(versionFolder(*state.active)).absoluteFilePath()) : QString();
    const QString previous =
        state.previous ? QDir::cleanPath(QFileInfo(versionFolder(*state.previous)).absoluteFilePath()) : QString();
    const PlixConfig config = PlixConfig::load();
    if (config.aiAssistant.assetPath == active && config.aiAssistant.previousAssetPath == previous) return;
    PlixConfig::update([&](PlixConfig& c) {
        c.aiAssistant.assetPath = active;
        c.aiAssistant.previousAssetPath = previous;
    });
}

void WidgetUpdater::seedWidgetSoon() {
    queue_->async([this] {
        seedWidget();
        syncWidgetAssetPaths();
    });
}

// Brings the bundled archive in when it is new or the active script is missing. Failures are
// logged and not returned, and the installed widget is then checked by finish all the same.
void WidgetUpdater::seedWidget() {
    Paths::ensuredFolder(QStringLiteral("plix-ai-widget"), options_.base);
    clearWidgetStaging();
    WidgetState state = loadWidgetState();
    auto finish = [this] {
        clearWidgetStaging();
        verifyActiveWidget();
        syncWidgetAssetPaths();
    };
    const QString archive = options_.resources + QLatin1Char('/') + bundledArchive;
    if (!QFileInfo(archive).isFile()) {
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("No bundled plix-ai-widget.zip; keeping %1 installed bundle")
                                  .arg(state.active.value_or(QStringLiteral("no")))));
        return finish();
    }
    const auto digest = sha256OfFile(archive);
    if (!digest) {
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Cannot hash the bundled widget: ") + describe(digest.error())));
        return finish();
    }
    // This very archive was handled before and the active script is there, so there is nothing to
    // unpack, and verifyActiveWidget would find nothing to do either.
    if (state.seedChecksum == *digest && hasScript(state.active)) return syncWidgetAssetPaths();
    auto seeded = [&]() -> WidgetResult<> {
        auto staged = stageWidgetArchive(archive, std::nullopt);
        if (!staged) return std::unexpected(staged.error());
        // With 1.5 active and 1.4 bundled, 1.5 stays, and the digest is noted so that the next
        // launch takes the short way above. Equal versions go on and reinstall the bundled files.
        if (hasScript(state.active) && isVersionNewer(*state.active, staged->version)) {
            removeAll(staged->folder);
            state.seedChecksum = *digest;
            writeWidgetState(state);
            qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
                   qUtf8Printable(
                       QStringLiteral("Keeping widget %1; bundled %2 is older").arg(*state.active, staged->version)));
            return {};
        }
        if (auto moved = moveIntoVersions(staged->folder, staged->version); !moved) return moved;
        setActiveWidget(staged->version, state);
        // setActiveWidget has already written the state, so these two fields need a second write.
        // Zero is the value of a fresh state, so the next check no longer passes the number of an
        // earlier release.
        state.remoteInternalVersion = 0;
        state.seedChecksum = *digest;
        writeWidgetState(state);
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Seeded widget %1 from the app bundle").arg(staged->version)));
        return {};
    }();
    if (!seeded)
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Failed to seed the widget: ") + seeded.error().description()));
    finish();
}

// True also covers the cases with nothing to install: development mode, no active widget, no newer
// release, or a rejected one.
bool WidgetUpdater::checkForWidgetUpdate() {
    if (QFileInfo::exists(options_.base + QStringLiteral("/.dev-mode"))) return true;
    const WidgetState state = loadWidgetState();
    if (!state.active) return true;
    auto failed = [this](const QString& description) {
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Widget update check failed: ") + description));
        clearWidgetStaging();
        return false;
    };
    const auto fetched = options_.fetchRemoteResource(resourceName, state.remoteInternalVersion);
    if (!fetched) return failed(describe(fetched.error()));
    if (!*fetched || !(*fetched)->updateAvailable) return true;
    const RemoteResource resource = (*fetched)->resource;
    const QString& published = resource.version;
    // Remembers the release as seen, so the next request passes its number. The state is reloaded
    // on the queue because the copy taken at the start may be outdated by now.
    auto noteInternalVersion = [&] {
        queue_->syncFor(
            [&] {
                WidgetState fresh = loadWidgetState();
                fresh.remoteInternalVersion = resource.internalVersion;
                writeWidgetState(fresh);
            },
            std::chrono::minutes(1));
    };
    if (published == *state.active) {
        noteInternalVersion();
        return true;
    }
    if (!isVersionNewer(published, *state.active)) {
        noteInternalVersion();
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(
                   QStringLiteral("Keeping widget %1; published %2 is not newer").arg(*state.active, published)));
        return true;
    }
    // The internal version is not noted here, so it is the rejected list that keeps a rolled-back
    // release from being downloaded again.
    if (state.rejected.contains(published)) {
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Widget %1 was rejected earlier, not retrying").arg(published)));
        return true;
    }
    // A download needs a checksum, unlike the bundled archive, so the check stops before fetching
    // anything.
    if (!resource.checksum || resource.checksum->isEmpty())
        return failed(failure(WidgetUpdaterError::Kind::missingChecksum).description());
    qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
           qUtf8Printable(QStringLiteral("Widget %1 \u2192 %2 available, downloading").arg(*state.active, published)));
    QDir().mkpath(staging());
    // The download lies in the staging folder, so clearing that folder removes it after success
    // and failure alike.
    const QString download = staging() + QStringLiteral("/plix-devtools-widget-") + published + QStringLiteral(".zip");
    if (auto downloaded = downloadArchive(resource.downloadUrl, download); !downloaded)
        return failed(describe(downloaded.error()));
    if (auto installed = installWidgetArchive(download, *resource.checksum, published); !installed)
        return failed(installed.error().description());
    clearWidgetStaging();
    // The internal version is stored only after activation, so a failed download or check leaves
    // the old number for the next request.
    queue_->syncFor(
        [&] {
            WidgetState fresh = loadWidgetState();
            setActiveWidget(published, fresh);
            fresh.remoteInternalVersion = resource.internalVersion;
            writeWidgetState(fresh);
        },
        std::chrono::minutes(1));
    qCInfo(lcStudioUpdates, "[WidgetUpdater] %s", qUtf8Printable(QStringLiteral("Activated widget ") + published));
    return true;
}

void WidgetUpdater::verifyActiveWidget() {
    const WidgetState state = loadWidgetState();
    if (!state.active || hasScript(state.active)) return;
    qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
           qUtf8Printable(QStringLiteral("Active widget %1 is missing plix-ai.js, rolling back").arg(*state.active)));
    // seedWidget gets here on the queue itself, where a synchronous call would wait for the very
    // block that makes it, so the rollback then runs directly.
    if (queue_->isCurrent())
        rollBackWidget();
    else
        queue_->syncFor([this] { rollBackWidget(); }, std::chrono::minutes(1));
}

// With 1.3 broken and 1.2 previous, 1.3 is rejected, 1.2 becomes active without a previous
// version, and only its folder remains.
void WidgetUpdater::rollBackWidget() {
    WidgetState state = loadWidgetState();
    if (!state.active) return;
    const QString broken = *state.active;
    if (state.previous && *state.previous != broken && hasScript(state.previous)) {
        // Copied because setActiveWidget takes the version by reference and overwrites
        // state.previous before it assigns state.active.
        const QString previous = *state.previous;
        if (!state.rejected.contains(broken)) state.rejected.append(broken);
        setActiveWidget(previous, state);
        state.previous.reset();
        writeWidgetState(state);
        pruneWidgetVersions(state.active, std::nullopt);
        qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
               qUtf8Printable(QStringLiteral("Rolled the widget back to ") + previous));
        return;
    }
    // With no active version, update checks return early until a seeding succeeds. seedWidget will
    // unpack the bundled archive again even if its digest is already noted, because hasScript is
    // false for an unset version.
    state.active.reset();
    state.previous.reset();
    writeWidgetState(state);
    pruneWidgetVersions(std::nullopt, std::nullopt);
    syncWidgetAssetPaths();
    qCInfo(lcStudioUpdates, "[WidgetUpdater] %s",
           qUtf8Printable(QStringLiteral("Widget %1 is unusable and there is nothing to roll back to").arg(broken)));
}

std::optional<QString> WidgetUpdater::currentWidgetVersion() const {
    if (QFileInfo::exists(options_.base + QStringLiteral("/.dev-mode"))) return std::nullopt;
    return loadWidgetState().active;
}

}  // namespace plix::updates
