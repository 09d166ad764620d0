#pragma once
// Keeps the project tool (<base>/bin/quandor) current from its release page: reads the installed version, finds
// the latest release's tag, downloads the release archive and its ".sha256" at the same time, checks the digest
// before anything is written, unpacks the one executable with tar into a private temporary folder and renames it
// over the installed tool, so a running copy keeps its file. The release page is the user default
// "quandorReleasePageURL" (https; http only on loopback). Published fields change on the main thread only.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <optional>
#include <utility>

class QNetworkReply;

namespace plix {

inline const QString quandorReleasePageDefaultsKey = QStringLiteral("quandorReleasePageURL");
inline const QString quandorDefaultReleasePage = QStringLiteral("https://github.com/quandor/cli");

class QuandorInstallerManager : public QObject {
    Q_OBJECT
public:
    struct UpdateError {
        // download: an answer was not acceptable (the HTTP status; 0 when the answer was not HTTP, 200 when the
        // latest-release answer did not end at a tag address); checksumMismatch: no usable digest, or another
        // one; extract: tar failed or left no executable; system: the platform's own failure, in `message`.
        enum class Kind { download, checksumMismatch, extract, system };
        Kind kind;
        int status = 0;
        QString message;

        // "download(404)", "checksumMismatch", "extract", or the platform's message.
        QString description() const;
        static UpdateError download(int status) { return {Kind::download, status, {}}; }
        static UpdateError system(QString message) { return {Kind::system, 0, std::move(message)}; }
    };
    template <typename T>
    using Result = std::expected<T, UpdateError>;

    static QuandorInstallerManager& shared();
    explicit QuandorInstallerManager(QObject* parent = nullptr);

    bool downloading() const { return downloading_; }
    bool updateAvailable() const { return updateAvailable_; }
    const std::optional<QString>& installedVersion() const { return installedVersion_; }
    // Why the last check could not learn the latest release ("Host … not found"); none after one that did.
    const std::optional<QString>& checkFailure() const { return checkFailure_; }

    // Reads the installed version and the latest tag, publishes both and answers with `updateAvailable`.
    // A failure is printed and offers no update.
    void checkForUpdates(std::function<void(bool)> done = {});
    // Installs the latest release, then checks again; answers whether the install worked. A start while a run
    // is going is refused at once (false): both would share the installed tool.
    void update(std::function<void(bool)> completion = {});

    // <base>/bin/quandor.
    static QString toolPath();
    // What "quandor --version" answers after "Quandor CLI ", trimmed; none without a tool or such an answer.
    // Blocks until the tool has ended (at most 10 s; then its group is killed).
    static std::optional<QString> readInstalledVersion();
    // The release archive of this machine: "quandor-cli-x86_64-unknown-linux-gnu.tar.xz" and its folder.
    static QString assetName();
    static QString assetFolder();
    // The release page after its checks.
    static Result<QUrl> releasePage();
    void latestReleaseTag(std::function<void(Result<QString>)> done);
    // A GET whose body must be at most `limit` bytes; aborting the reply ends it with a failure.
    QNetworkReply* fetchData(const QUrl& url, qint64 limit, std::function<void(Result<QByteArray>)> done);
    void installRelease(const QString& tag, std::function<void(Result<void>)> done);
    // Unpacks and puts the executable in place; blocking, run off the main thread.
    static Result<void> installArchive(const QByteArray& archive);

    // Whether the latest tag ("v0.5.0") is newer than the installed version ("0.4.0-beta.2"; none: yes).
    static bool isNewer(const QString& latest, const std::optional<QString>& installed);
    // Without a leading "v": the text before the first "-", and whether a pre-release suffix was there.
    static std::pair<QString, bool> normalizedVersion(const QString& version);
    // A tag that can stand as one path piece of the download address.
    static bool isUsableTag(const QString& tag);

signals:
    void downloadingChanged(bool);
    void updateAvailableChanged(bool);
    void installedVersionChanged();
    void checkFailureChanged();

private:
    void setDownloading(bool v);
    bool downloading_ = false;
    bool updateAvailable_ = false;
    std::optional<QString> installedVersion_;
    std::optional<QString> checkFailure_;
};

}  // namespace plix
