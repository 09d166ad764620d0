/*
 * Asks the update service about installed PHP versions, once at the start and then at a fixed
 * interval. PhpVersionManager runs a pass: it calls checkForUpdate() on each version, which
 * fetches an answer through fetchUpdateInfo(), reads it with UpdateCheckResponse and stores the
 * result. When the last version has answered, one signal reports whether any update was found. The
 * count of passes under way also covers the follow-up to an install, through holdPass().
 */
#include "app/php/PhpUpdates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

#include "app/process/StreamReader.h"
#include "app/php/records/PhpVersion.h"
#include "app/foundation/ChildFetch.h"
#include "app/foundation/ServiceAddress.h"
#include "app/php/PhpVersions.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "app/php/Logging.h"

namespace plix {

namespace {

// An update answer is a few fields of JSON; anything larger is no answer.
constexpr qint64 maximumUpdateAnswerBytes = 1 << 20;

}  // namespace

std::expected<QUrl, QString> phpServiceAddress(const QString& defaultsKey) { return serviceAddress(defaultsKey); }

QString phpBuildArchitecture() { return QString::fromStdString(platform::host::nodeArchitecture()); }

UpdateCheckResponse::UpdateCheckResponse(const QString& jsonText) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(jsonText.toUtf8(), &error);
    // Text that is no JSON object leaves all fields at their initial values, so callers see no
    // update and no version.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return;
    const QJsonObject object = document.object();
    // Each field is taken only when it has the expected type; a wrong one is passed over without
    // spoiling the others.
    if (const QJsonValue flag = object.value("updateAvailable"); flag.isBool()) updateAvailable = flag.toBool();
    if (const QJsonValue text = object.value("version"); text.isString()) version = text.toString();
    const QJsonValue build = object.value("internalVersion");
    if (build.isDouble()) {
        const double number = build.toDouble();
        // Only a whole number within the 64-bit range counts as an integer.
        if (number == double(qint64(number)) && number >= -9.2e18 && number <= 9.2e18) internalVersion = qint64(number);
    } else if (build.isString()) {
        // The pattern ends in \z because $ would also accept a trailing line break.
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+\\z"));
        const QString text = build.toString();
        bool ok = false;
        // The plus sign is cut off before parsing, so "+42" gives 42. "+-42" would then parse as
        // -42, but the pattern refuses it. A number beyond 64 bits leaves ok false.
        const qint64 number = text.startsWith('+') ? text.mid(1).toLongLong(&ok) : text.toLongLong(&ok);
        if (decimal.match(text).hasMatch() && ok) internalVersion = number;
    }
}

PhpVersionNotifications& PhpVersionNotifications::shared() {
    // Created on first use and never deleted, so it stays valid for callers that run while the
    // program is shutting down.
    static auto* notifications = new PhpVersionNotifications;
    return *notifications;
}

void PhpVersion::fetchUpdateInfo(std::function<void(std::expected<QString, QString>)> completion) {
    auto address = phpServiceAddress(phpUpdateApiDefaultsKey);
    if (!address) {
        // Without an address the completion runs before this function returns, so callers must be
        // ready for an immediate answer.
        completion(std::unexpected(address.error()));
        return;
    }
    QUrl url = *address;
    // With version "8.3", architecture "x64" and internal version 5, the path gains
    // /api/php-update/8.3/x64/5/.
    url.setPath(url.path() + "/api/php-update/" + version() + "/" + phpBuildArchitecture() + "/" +
                QString::number(internalVersion()) + "/");
    // In the fetch child: a daily check leaves no TLS library or proxy lookup behind in the application.
    const ChildRequest request{
        .url = url.toString(QUrl::FullyEncoded), .transferTimeoutMs = 60000, .limit = maximumUpdateAnswerBytes};
    fetchInChildAsync(
        request, this, [completion = std::move(completion)](const std::expected<ChildAnswer, QString>& fetched) {
            const std::expected<int, QString> status = answeredStatus(fetched);
            if (!status) return completion(std::unexpected(status.error()));
            if (!isSuccessStatus(*status))
                return completion(std::unexpected(QStringLiteral("bad server response (HTTP %1)").arg(*status)));
            const std::optional<QString> decodedText = decodeUtf8Strictly(fetched->body);
            if (!decodedText) return completion(std::unexpected(QStringLiteral("bad server response (not UTF-8)")));
            completion(*decodedText);
        });
}

void PhpVersion::checkForUpdate(std::function<void(bool)> completion) {
    if (!isInstalled()) {
        completion(false);
        return;
    }
    fetchUpdateInfo([this, completion = std::move(completion)](std::expected<QString, QString> answer) {
        if (!answer) {
            qCInfo(lcPhp).noquote() << QStringLiteral("Failed to check for a PHP ") + version() +
                                           QStringLiteral(" update: ") + answer.error();
            // A failed check also withdraws an update found earlier.
            setUpdateAvailable(false);
            completion(false);
            return;
        }
        const bool available = UpdateCheckResponse(*answer).updateAvailable;
        setUpdateAvailable(available);
        completion(available);
    });
}

PhpVersionManager& PhpVersionManager::shared() {
    static auto* manager = new PhpVersionManager;
    return *manager;
}

void PhpVersionManager::start() {
    // A second start() replaces the old timer, so two never run side by side.
    stop();
    timer_ = new QTimer(this);
    timer_->setInterval(interval);
    connect(timer_, &QTimer::timeout, this, &PhpVersionManager::checkForUpdates);
    timer_->start();
    // The timer first fires after a full interval, so the first check is made by hand.
    checkForUpdates();
}

void PhpVersionManager::stop() {
    if (timer_) {
        timer_->stop();
        // stop() could be reached from the timer's own signal, where deleting it at once would not
        // be allowed.
        timer_->deleteLater();
    }
    timer_ = nullptr;
}

std::shared_ptr<void> PhpVersionManager::holdPass() {
    ++passesUnderWay_;
    // The pointer is null, but a shared_ptr still runs its deleter when the last copy goes. The
    // count therefore drops once, however many lambdas hold a copy. Don't test the result for null
    // to see whether a pass is held.
    return {nullptr, [this](void*) { --passesUnderWay_; }};
}

void PhpVersionManager::checkForUpdates() {
    // Without an update service (PHP comes from the distribution's packages) there is nothing to ask, and a pass
    // would only log a failure per version.
    if (!phpServiceAddress(phpUpdateApiDefaultsKey)) return;
    const QList<PhpVersion*> versions = installedPhpVersions();
    struct Pass {
        qsizetype waiting;
        bool any = false;
    };
    // The full count is set before the first check, since a version may answer immediately.
    // Counting up inside the loop could reach zero early and finish the pass more than once.
    auto pass = std::make_shared<Pass>(Pass{versions.size()});
    ++passesUnderWay_;
    auto finish = [this, pass] {
        --passesUnderWay_;
        qCInfo(lcPhp, "Found update!");
        emit PhpVersionNotifications::shared().phpVersionUpdateAvailable(pass->any);
    };
    // With no versions no callback would ever bring the count to zero, so the pass ends here.
    if (versions.isEmpty()) {
        finish();
        return;
    }
    for (PhpVersion* version : versions) {
        version->checkForUpdate([pass, finish, name = version->version()](bool available) {
            qCInfo(lcPhp).noquote() << QStringLiteral("Result ") + name + QStringLiteral(": ") +
                                           (available ? "true" : "false");
            pass->any = pass->any || available;
            if (--pass->waiting == 0) finish();
        });
    }
}

void startPhpUpdateChecks() {
    auto& defaults = platform::UserDefaults::standard();
    // The default is stored only when the key is absent, so a choice of false is kept at later
    // starts.
    if (!defaults.contains(checkPhpUpdatesDefaultsKey)) defaults.set(checkPhpUpdatesDefaultsKey, true);
    if (defaults.boolean(checkPhpUpdatesDefaultsKey)) PhpVersionManager::shared().start();
}

}  // namespace plix
