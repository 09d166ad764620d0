#pragma once
// Updates of the application itself: an appcast feed (address in the user defaults) is read with the three feed
// parameters, the newest release is compared with the running version, and its download is kept only when its
// Ed25519 signature verifies against the public key in the user defaults. Nothing unverified is kept or offered.
// Both requests run in a short-lived child of the application (the TLS library ends with it), which follows a
// redirect only to https or to this machine: the feed's address carries the device identifier.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace plix {

inline const QString updateFeedKey = QStringLiteral("updateFeedURL");
// Base64 of the 32 raw bytes of the release key.
inline const QString updatePublicKeyKey = QStringLiteral("updatePublicEDKey");
inline const QString deviceIdKey = QStringLiteral("device_id");

struct FeedParameter {
    QString key;
    QString value;
    QString displayKey;
    QString displayValue;
};

struct AppcastItem {
    QString title;
    QString version;  // the build number
    QString shortVersion;  // the version users see; the build number when the feed gives none
    QUrl url;
    QByteArray edSignature;  // decoded
    qint64 length = -1;
};

// The items of a feed that carry a download; a document that is no feed is an error.
std::expected<QList<AppcastItem>, QString> parseAppcast(const QByteArray& xml);
bool verifyEd25519(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);

// noSource: no feed address is set, so there is nothing to ask (a package or make run updates this copy).
enum class UpdateOutcome { upToDate, updateReady, signatureInvalid, failed, noSource };

struct UpdateCheckResult {
    UpdateOutcome outcome = UpdateOutcome::failed;
    QString version;  // of the newest release, when one was found
    QString path;  // the verified download (updateReady)
    QString message;  // what went wrong (failed, signatureInvalid)
};

// What the user is shown of a check asked for from the menu.
struct UpdateCheckMessage {
    QString title;
    QString text;
    bool warning = false;
};
UpdateCheckMessage updateCheckMessage(const UpdateCheckResult& result, const QString& runningVersion);

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    // Downloads larger than this are refused before they fill the memory.
    static constexpr qint64 maxDownloadSize = 512ll << 20;

    SoftwareUpdater(platform::UserDefaults& defaults, QString version, QString build, QString downloadFolder,
                    QObject* parent = nullptr);

    // device_id, version, build; the identifier is made and stored on first use.
    QList<FeedParameter> feedParameters();
    // One check; the result comes through checkFinished. A check while one runs is dropped.
    void checkForUpdates();
    bool isChecking() const { return checking_; }

    // Whether a check runs by itself once a day (user default "SUEnableAutomaticChecks", on when absent).
    static inline const QString automaticChecksKey = QStringLiteral("SUEnableAutomaticChecks");
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool enabled);

signals:
    void checkFinished(const plix::UpdateCheckResult& result);

private:
    void finish(UpdateCheckResult result);
    void download(const AppcastItem& item, const QByteArray& publicKey);

    platform::UserDefaults& defaults_;
    QString version_;
    QString build_;
    QString downloadFolder_;
    bool checking_ = false;
    QTimer* dailyCheck_;
};

}  // namespace plix
Q_DECLARE_METATYPE(plix::UpdateCheckResult)
