#pragma once
// The product's PHP update API and download host, the answer of the update API, and the daily update check of
// every installed PHP version.
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <expected>
#include <memory>
#include <optional>

#include "app/foundation/ServiceAddress.h"

namespace plix {

// User defaults naming the two hosts ("https://…"; plain http only on a loopback address).
inline const QString phpUpdateApiDefaultsKey = QStringLiteral("phpUpdateAPIURL");
inline const QString phpDownloadHostDefaultsKey = QStringLiteral("phpDownloadHostURL");
inline const QString checkPhpUpdatesDefaultsKey = QStringLiteral("check_php_updates");

// The host address stored under the key, when it is an https address or an http address of a loopback host;
// otherwise the reason it cannot be used.
std::expected<QUrl, QString> phpServiceAddress(const QString& defaultsKey);
// The one network access of the runtime downloads, on the main thread.
QNetworkAccessManager& phpNetwork();
// The machine as the PHP builds name it ("x64", "arm64").
QString phpBuildArchitecture();

struct UpdateCheckResponse {
    bool updateAvailable = false;
    std::optional<QString> version;
    std::optional<qint64> internalVersion;

    // Never fails: unusable input gives no update and neither optional field.
    explicit UpdateCheckResponse(const QString& jsonText);
};

// Posts what the PHP versions announce on the default notification centre.
class PhpVersionNotifications : public QObject {
    Q_OBJECT
public:
    static PhpVersionNotifications& shared();
signals:
    // "NewPHPVersionInstalled"
    void newPhpVersionInstalled();
    // "PHPVersionDeleted"
    void phpVersionDeleted();
    // "PHPVersionUpdateAvailable" with "updateAvailable"
    void phpVersionUpdateAvailable(bool updateAvailable);
};

class PhpVersionManager : public QObject {
    Q_OBJECT
public:
    static PhpVersionManager& shared();

    // Turns the daily check on (again) and runs one pass at once. Main thread.
    void start();
    // Turns the daily check off; a running pass finishes.
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    // One pass over the installed versions; posts the combined flag when every check has answered.
    void checkForUpdates();
    // Passes whose checks have not all answered yet, and those held as on their way.
    int passesUnderWay() const { return passesUnderWay_; }
    // Counts a pass that is still to start as under way until the last copy of the hold is dropped: an install
    // checks every version once the update API has described its build, a few answers later.
    std::shared_ptr<void> holdPass();

    // The interval of the daily check, in milliseconds.
    static constexpr int interval = 86400 * 1000;

private:
    PhpVersionManager() = default;
    QPointer<QTimer> timer_;
    int passesUnderWay_ = 0;
};

// At launch: "check_php_updates" becomes true when absent, and the manager starts when it is true.
void startPhpUpdateChecks();

}  // namespace plix
