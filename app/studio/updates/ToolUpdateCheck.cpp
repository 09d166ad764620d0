// The schedule of the update check and one check cycle against the product's update service.
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QDBusConnection>

#include "PlixBuildInfo.h"
#include "app/services/UpdateRequests.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/foundation/ChildFetch.h"
#include "app/studio/updates/ToolSigningKey.h"
#include "app/studio/updates/ToolLog.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "app/studio/updates/Logging.h"

namespace plix::updates {

namespace {

// A resource's answer is a small JSON object.
constexpr qint64 resourceAnswerLimit = qint64(1) << 20;

// Only real number types count. A setting stored as the text "30" gives the fallback, although
// QVariant could convert it.
double secondsSetting(platform::UserDefaults& defaults, const QString& key, double fallback) {
    const QVariant value = defaults.object(key);
    const int type = value.typeId();
    const bool number = type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
                        type == QMetaType::UInt || type == QMetaType::ULongLong || type == QMetaType::Float;
    return number ? value.toDouble() : fallback;
}

// Accepts a JSON number or a string of decimal digits: 42 and "42" both give 42, and 42.9 is cut
// to 42. Anything else, such as "4x" or a missing value, gives 0.
qint64 readInteger(const QJsonValue& value) {
    if (value.isDouble()) return qint64(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok, 10);
        if (ok) return number;
    }
    return 0;
}

}  // namespace

// Stopping first makes a repeated call harmless: it replaces the daily timer and does not add a
// second one. It also means that calling this with a switch turned off leaves the schedule
// stopped.
void BundledToolUpdater::start() {
    stop();
    if (!isToolUpdateCheckEnabled(*options_.defaults) ||
        (options_.host.devtoolsSwitchOn && !options_.host.devtoolsSwitchOn()))
        return;
    auto alive = alive_;
    cancelDaily_ = options_.clock->schedule(86400, true, [this, alive] {
        if (*alive) checkNow();
    });
    if (options_.observeWake && !wakeObserved_) {
        // logind announces the end of a sleep with PrepareForSleep(false).
        wakeObserved_ = QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(onPrepareForSleep(bool)));
    }
    // Not cancelled by stop: checkNow asks the switches again when it fires.
    options_.clock->schedule(secondsSetting(*options_.defaults, QStringLiteral("plix_tool_update_initial_delay"), 90),
                             false, [this, alive] {
                                 if (*alive) checkNow();
                             });
    refreshPendingDevtoolsUpdate();
}

// Each member is emptied before its cancel function is called, so a second stop finds nothing to
// do and scheduleRetry can set a new timer later. A check that is already running is not
// interrupted.
void BundledToolUpdater::stop() {
    if (cancelDaily_) std::exchange(cancelDaily_, {})();
    if (cancelRetry_) std::exchange(cancelRetry_, {})();
    if (wakeObserved_) {
        QDBusConnection::systemBus().disconnect(QStringLiteral("org.freedesktop.login1"),
                                                QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
        wakeObserved_ = false;
    }
}

// One check runs at a time. The flag is set here and cleared by checkAll on the main thread, so
// this belongs on the main thread too. A request during a check is dropped, not queued.
void BundledToolUpdater::checkNow() {
    if (!isToolUpdateCheckEnabled(*options_.defaults) ||
        (options_.host.devtoolsSwitchOn && !options_.host.devtoolsSwitchOn()) || checkInFlight_)
        return;
    checkInFlight_ = true;
    // Taken at the start and kept even if the check fails; handleWake counts from here.
    lastCheck_ = options_.clock->now();
    spawn([this] { checkAll(); });
}

// A wake soon after a check only retries staged versions. With the last check at 1000, a wake at
// 22599 is 21599 later and applies what is pending, while one at 22600 starts a new check. With no
// check so far, it always asks for one.
void BundledToolUpdater::handleWake() {
    if (lastCheck_ && options_.clock->now() - *lastCheck_ < 21600) return applyPendingUpdates(false);
    checkNow();
}

// Runs in a background task, since the requests and downloads block. One tool's failure does not
// stop the others; it only marks the whole cycle as failed, and the retry then repeats the cycle
// for all of them.
void BundledToolUpdater::checkAll() {
    bool failed = false;
    for (const BundledTool& tool : options_.tools) {
        if (!tool.remoteResourceName) continue;
        if (!checkTool(tool)) failed = true;
    }
    if (options_.checkWidget && !options_.checkWidget()) failed = true;
    // The flag is cleared before the signal, so a listener may start another check from its slot.
    // mainSync holds this task until the listeners on the main thread have run.
    platform::dispatch::mainSync([&] {
        checkInFlight_ = false;
        lastCheckFailed_ = failed;
        if (failed) scheduleRetry();
        emit checkFinished(failed);
    });
    // Picks up versions staged by earlier cycles whose activation had to wait, including those of
    // tools without a remote name.
    applyPendingUpdates(false);
}

// The result says whether a retry is worthwhile, not whether something was installed. No update, a
// rejected version and a version already staged all return true; false leads to scheduleRetry.
bool BundledToolUpdater::checkTool(const BundledTool& tool) {
    BundledToolState state = readState(tool);
    const QString failurePrefix =
        QStringLiteral("Update check for ") + tool.executableName + QStringLiteral(" failed: ");
    const auto fetched = fetchRemoteResource(*tool.remoteResourceName, state.remoteInternalVersion);
    if (!fetched) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s", qUtf8Printable(failurePrefix + describe(fetched.error())));
        return false;
    }
    // An empty answer, as after a 404, is no failure.
    if (!*fetched || !(*fetched)->updateAvailable) return true;
    const RemoteResource& resource = (*fetched)->resource;
    const QString& version = resource.version;
    // The version is the same, but the service may have given it a new internal number. Saving
    // that number makes the next request start from it.
    if (state.active == version) {
        state.remoteInternalVersion = resource.internalVersion;
        onQueue([&] { persistState(tool, state); });
        return true;
    }
    if (state.rejected.contains(version)) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
               qUtf8Printable(
                   QStringLiteral("%1 %2 was rejected earlier, not retrying").arg(tool.executableName, version)));
        return true;
    }
    // The version is already installed in its folder, so another download would gain nothing; only
    // the activation is tried again.
    if (state.pending == version) {
        applyPendingUpdates(false);
        return true;
    }
    // A download without a checksum is not attempted, and the cycle counts as failed.
    if (!resource.checksum) return false;
    qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
           qUtf8Printable(QStringLiteral("%1: %2 \u2192 %3 available, downloading")
                              .arg(tool.executableName, state.active.value_or(QStringLiteral("none")), version)));
    const QString archive = layout_.stagedArchive(tool, version);
    if (auto downloaded = downloadArchive(resource.downloadUrl, archive); !downloaded) {
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s", qUtf8Printable(failurePrefix + describe(downloaded.error())));
        return false;
    }
    // What is downloaded must be signed by the release key, when the build names one; what the application
    // carries is signed by the build.
    BundledTool signedTool = tool;
    // Works on a copy, so the tool's own team still applies elsewhere. A tool that requires no
    // team does not get one here. The id and the key table are chosen by the same condition and
    // must stay paired, or verification ends in code 3.
    if (!options_.updateKeys.isEmpty() && signedTool.requiredTeamIdentifier)
        signedTool.requiredTeamIdentifier = options_.updateKeys.firstKey();
    const TrustedKeys& keys = options_.updateKeys.isEmpty() ? options_.trustedKeys : options_.updateKeys;
    // With overwrite off, a version folder left by an earlier attempt is taken as installed, and
    // the version is then staged like a new one.
    if (auto installed = installArchive(layout_, signedTool, version, archive, resource.checksum, false, keys);
        !installed) {
        QFile::remove(archive);
        qCInfo(lcStudioUpdates, "[ToolUpdater] %s", qUtf8Printable(failurePrefix + describe(installed.error())));
        return false;
    }
    // Has to come before activatePending, which reads the version from the saved state and returns
    // when none is pending.
    onQueue([&] { markStaged(tool, resource); });
    qCInfo(lcStudioUpdates, "[ToolUpdater] %s",
           qUtf8Printable(QStringLiteral("Staged %1 %2").arg(tool.executableName, version)));
    activatePending(tool, false);
    // Activation uses the version folder, so the archive is not needed even if the switch is still
    // waiting.
    QFile::remove(archive);
    return true;
}

// Has three outcomes: an error, which leads to a retry; an empty optional, meaning the service has
// nothing to say; and an answer. A resource `x` with internal version 42 is asked for at
// "/api/resource-update/x/42/" under the base address.
ToolResult<std::optional<RemoteAnswer>> BundledToolUpdater::fetchRemoteResource(const QString& name,
                                                                                qint64 internalVersion) {
    const QString base =
        options_.defaults->string(QStringLiteral("plix_api_base_url")).value_or(QStringLiteral(PLIX_TOOL_API_BASE));
    const QUrl url(base + QStringLiteral("/api/resource-update/") + name + '/' + QString::number(internalVersion) + '/',
                   QUrl::StrictMode);
    // A base address that gives no usable URL counts as no answer and not as an error, so it does
    // not set off retries.
    if (!url.isValid() || url.host().isEmpty()) return std::optional<RemoteAnswer>{};
    // The request carries the device identifier: only over https, or to this machine.
    if (!isAllowedDownloadUrl(url.toString()))
        return std::unexpected(ToolError::network(QStringLiteral("refused update address ") + url.toString()));
    const ChildRequest request{.url = url.toString(),
                               .headers = {{"X-Plix-Version", PLIX_VERSION},
                                           {"X-Plix-Platform", "linux"},
                                           {"X-OS-Version", QByteArray::fromStdString(platform::host::osVersion())},
                                           {"X-Plix-Device-ID", deviceIdentifier().toUtf8()}},
                               .limit = resourceAnswerLimit};
    const auto fetched = fetchInChild(request);
    const std::expected<int, QString> status = answeredStatus(fetched);
    if (!status) return std::unexpected(ToolError::network(status.error()));
    if (*status == 404) return std::optional<RemoteAnswer>{};
    if (*status != 200)
        return std::unexpected(ToolError::network(QStringLiteral("bad server response (status %1)").arg(*status)));
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(fetched->body, &parsed);
    if (parsed.error != QJsonParseError::NoError) return std::unexpected(ToolError::network(parsed.errorString()));
    const QJsonObject object = document.object();
    const QJsonValue version = object.value("version");
    if (!version.isString() || version.toString().isEmpty())
        return std::unexpected(ToolError::network(QStringLiteral("cannot parse response: no version")));
    // The version names a folder, a staging file and the link's target.
    if (!isDottedVersion(version.toString()))
        return std::unexpected(ToolError::network(
            QStringLiteral("cannot parse response: version \"%1\" is not dotted digits").arg(version.toString())));
    RemoteAnswer answer;
    answer.updateAvailable = jsonBool(object.value("updateAvailable"));
    answer.resource.version = version.toString();
    answer.resource.internalVersion = readInteger(object.value("internalVersion"));
    // Left unset when the field is missing or not text; checkTool then declines to download.
    if (const QJsonValue checksum = object.value("checksum"); checksum.isString())
        answer.resource.checksum = checksum.toString();
    const QJsonValue download = object.value("downloadUrl");
    answer.resource.downloadUrl =
        download.isString() ? download.toString() : QStringLiteral(PLIX_TOOL_DOWNLOAD_BASE "/resources/") + name;
    // A relative text such as "tool.zip" is a valid QUrl, so the scheme is asked for separately.
    // Whether that scheme is allowed is decided in downloadArchive.
    if (const QUrl address(answer.resource.downloadUrl, QUrl::StrictMode);
        !address.isValid() || address.scheme().isEmpty())
        return std::unexpected(ToolError::network(QStringLiteral("bad URL ") + answer.resource.downloadUrl));
    return std::optional<RemoteAnswer>(answer);
}

// Called from background tasks, so it moves to the main thread before it looks at `cancelRetry_`.
void BundledToolUpdater::scheduleRetry() {
    platform::dispatch::mainAsync([this, alive = alive_] {
        // A retry that is already waiting is kept and not pushed back, so several waiting tools
        // share one timer. With the default of 600, a second request after 400 still fires 200
        // later.
        if (!*alive || cancelRetry_) return;
        cancelRetry_ = options_.clock->schedule(
            secondsSetting(*options_.defaults, QStringLiteral("plix_tool_update_retry_delay"), 600), false,
            [this, alive] {
                if (*alive) retryFired();
            });
    });
}

void BundledToolUpdater::retryFired() {
    // Cleared first, because scheduleRetry takes a set member for a waiting timer and would never
    // arm another one.
    cancelRetry_ = {};
    // After a failed cycle the whole check is repeated, and it applies pending versions at its
    // end. Otherwise only the staged versions are tried, without asking the service.
    if (lastCheckFailed_) return checkNow();
    applyPendingUpdates(false);
}

}  // namespace plix::updates
