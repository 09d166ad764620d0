// Install: the distribution's binaries are linked when it has the version; otherwise both binaries are streamed
// from the PHP download host into private temporary files beside their destinations, checked against the
// published SHA-256 when the host offers one, and renamed into place only when both downloads succeeded.
#include "app/php/PhpInstall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/foundation/Analytics.h"
#include "app/foundation/ApplicationNetwork.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/PhpUpdates.h"
#include "app/services/Fpm.h"
#include "app/services/ServicesManager.h"
#include "app/php/Logging.h"

namespace plix {

// The QPointer is static, so every request goes through the same pointer, and it becomes null by
// itself if the manager it names is destroyed.
QNetworkAccessManager& phpNetwork() {
    static QPointer<QNetworkAccessManager> network;
    return applicationNetwork(network);
}

std::expected<void, QString> renameItem(const QString& source, const QString& destination) {
    // rename(2) swaps the name in one step, so a reader finds either the old binary or the
    // complete new one. It works only within one file system, which is why download() creates its
    // temporary file in the destination's own folder.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
        return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(" (errno %1)").arg(errno));
    return {};
}

void writeInstalledPhpConfiguration(const QString& version) {
    PhpConfiguration::writePhpConfiguration(version);
    PhpConfigManager::applyDefaults(version);
}

std::optional<QByteArray> expectedSHA256(const QByteArray& text) {
    // simplified() turns line ends and runs of blanks into single spaces, so a trailing newline
    // does no harm. Empty text still splits into one empty word, which the length test refuses.
    const QList<QByteArray> words = text.simplified().split(' ');
    if (words.isEmpty() || words.first().size() != 64) return std::nullopt;
    // isxdigit() is undefined for negative values, and a char above 127 may be negative, hence the
    // cast.
    for (char c : words.first())
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // QByteArray::toHex() writes lower-case digits, and the finished download is compared with
    // this text byte for byte.
    return words.first().toLower();
}

namespace {

// Works through one install as a chain of callbacks: run(), then fetchDigest() and download() for
// file 0, the same for file 1, then moveIntoPlace() and installed(). The files are taken strictly
// one after the other, because both use the same expected_ and hash_. The job has no owner: every
// ending goes through finish(), which deletes it, so nothing may use the job after that.
class InstallJob : public QObject {
public:
    InstallJob(PhpVersion& version, std::function<void(bool)> completion, std::function<void(double)> progress)
        : version_(version), completion_(std::move(completion)), progress_(std::move(progress)) {}

    void run() {
        AnalyticsClient::shared().capture(
            QStringLiteral("install_php"),
            {{"version", version_.version()}, {"internal_version", QString::number(version_.internalVersion())}});
        // A distribution build is only linked. If linking fails, the install ends there and does
        // not turn to the download host.
        if (auto distribution = version_.distributionBinaries()) {
            QString error;
            if (!linkPhpBinaries(version_, *distribution, &error)) {
                qCInfo(lcPhp).noquote() << QStringLiteral("Failed to install PHP ") + version_.version() +
                                               QStringLiteral(": ") + error;
                finish(false, error);
                return;
            }
            installed();
            return;
        }
        auto host = phpServiceAddress(phpDownloadHostDefaultsKey);
        if (!host) {
            qCInfo(lcPhp).noquote() << QStringLiteral("Request error: ") + host.error();
            // Without a download service only the distribution's builds can be had, and it has none of this one.
            finish(false, QStringLiteral("PHP %1 is not offered by this system's packages").arg(version_.version()));
            return;
        }
        const QString arch = phpBuildArchitecture();
        QUrl cli = *host, fpm = *host;
        // The host's own path is kept as a prefix. With version() "8.3", digits() "83" and the
        // architecture "x64", the paths end in /8.3/php83-x64 and /8.3/php83-fpm-x64.
        cli.setPath(host->path() + "/" + version_.version() + "/php" + version_.digits() + "-" + arch);
        fpm.setPath(host->path() + "/" + version_.version() + "/php" + version_.digits() + "-fpm-" + arch);
        // Index 0 is the CLI binary and index 1 the FPM binary; the callbacks carry this index.
        // The temporary file stays unset until download() makes it.
        files_[0] = {cli, version_.cliBinaryPath(), {}};
        files_[1] = {fpm, version_.fpmBinaryPath(), {}};
        version_.setDownloading(true, true);
        version_.setDownloadProgress(0);
        fetchDigest(0);
    }

private:
    struct File {
        QUrl url;
        QString destination;
        std::unique_ptr<QTemporaryFile> temporary;
    };

    // The digest beside the binary; a host without one (404) leaves the binary unchecked.
    void fetchDigest(int index) {
        QUrl url = files_[index].url;
        url.setPath(url.path() + ".sha256");
        QNetworkRequest request(url);
        // The limit, in milliseconds, is on time without any bytes moving, so a slow transfer that
        // keeps going is not cut off.
        request.setTransferTimeout(60000);
        QNetworkReply* reply = phpNetwork().get(request);
        // With the job as context object, the connection ends when the job is deleted, so the
        // lambda cannot run on a dead job.
        connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Drops the digest of the file before. If the CLI binary had one and the FPM binary
            // has none, the FPM download would otherwise be compared with the CLI's digest and
            // refused.
            expected_.reset();
            if (status == 200) {
                // At most 4096 bytes are looked at, ample for a 64-digit first word. An answer of
                // 200 without a readable digest stops the install; it is not treated like a host
                // that offers none.
                expected_ = expectedSHA256(reply->read(4096));
                if (!expected_) {
                    const QString reason =
                        QStringLiteral("the published SHA-256 of ") + files_[index].url.toString() + " cannot be read";
                    qCInfo(lcPhp).noquote() << QStringLiteral("Request error: ") + reason;
                    return failed(reason);
                }
            } else if (status != 404 && status != 410) {
                // The status is 0 when no HTTP answer came at all, so a network failure ends here
                // and is not taken for a missing digest.
                qCInfo(lcPhp).noquote() << QStringLiteral("Request error: ") + reply->errorString();
                return failed(reply->errorString());
            }
            download(index);
        });
    }

    void download(int index) {
        File& file = files_[index];
        // For a destination /a/php the name becomes /a/.php.download- followed by six random
        // characters. The file is removed when its object is destroyed, which failed() relies on.
        file.temporary = std::make_unique<QTemporaryFile>(QFileInfo(file.destination).path() + "/." +
                                                          QFileInfo(file.destination).fileName() + ".download-XXXXXX");
        if (!file.temporary->open()) {
            qCInfo(lcPhp).noquote() << QStringLiteral("Failed to install PHP ") + version_.version() + ": " +
                                           file.temporary->errorString();
            return failed(file.temporary->errorString());
        }
        // The hash object serves both downloads, so it must be emptied or the second result would
        // cover the bytes of both files.
        hash_.reset();
        QNetworkRequest request(file.url);
        request.setTransferTimeout(60000);
        QNetworkReply* reply = phpNetwork().get(request);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply, index] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The body of an error answer must not get into the binary; the finished handler
            // reports the status instead.
            if (status != 200) return;
            const QByteArray chunk = reply->readAll();
            // Hashing each chunk as it is written means the binary is neither kept whole in memory
            // nor read back for the check.
            hash_.addData(chunk);
            // A short write, as on a full disk, is only noted here; the finished handler turns it
            // into a failure.
            if (files_[index].temporary->write(chunk) != chunk.size()) writeFailed_ = true;
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            // The total is -1 when the host gives no length, and then there is no fraction to
            // report.
            if (total <= 0) return;
            // The fraction is for the current file alone: 512 of 2048 bytes gives 0.25, and the
            // value runs from 0 to 1 once for the CLI binary and again for the FPM binary.
            const double fraction = double(received) / double(total);
            if (progress_) progress_(fraction);
            version_.setDownloadProgress(fraction);
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Bytes that no readyRead call has taken are fetched now. They must be in both the
            // hash and the file before the checks below.
            if (status == 200 && reply->bytesAvailable() > 0) {
                const QByteArray rest = reply->readAll();
                hash_.addData(rest);
                if (files_[index].temporary->write(rest) != rest.size()) writeFailed_ = true;
            }
            version_.setDownloading(false, false);
            // An answer such as 503 sets reply->error() too. Asking for status 0 leaves those to
            // the next check, which names the URL and the number.
            if (reply->error() != QNetworkReply::NoError && status == 0) {
                qCInfo(lcPhp).noquote() << QStringLiteral("Request error: ") + reply->errorString();
                return failed(reply->errorString());
            }
            QTemporaryFile& temporary = *files_[index].temporary;
            if (status != 200)
                return failed(QStringLiteral("%1 answered %2").arg(files_[index].url.toString()).arg(status));
            if (temporary.size() == 0) return failed(files_[index].url.toString() + QStringLiteral(" sent nothing"));
            // flush() hands Qt's buffer to the system, so that a write error shows here, before
            // the file can be renamed.
            if (writeFailed_ || !temporary.flush())
                return failed(temporary.fileName() + QStringLiteral(" could not be written"));
            // Without a published digest expected_ is empty and the comparison is skipped.
            if (expected_ && hash_.result().toHex() != *expected_) {
                const QString reason =
                    files_[index].url.toString() + QStringLiteral(" does not match its published SHA-256");
                qCInfo(lcPhp).noquote() << QStringLiteral("Request error: ") + reason;
                return failed(reason);
            }
            // QTemporaryFile creates its file for the owner alone. These flags make it 0755, so
            // that other accounts can run the binary as well.
            if (!temporary.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
                return failed(temporary.fileName() + QStringLiteral(" could not be made executable"));
            // The finished CLI binary stays a temporary file while the FPM binary is fetched, so a
            // failure in the second download leaves the installed CLI binary untouched.
            if (index == 0) {
                version_.setDownloading(true, false);
                version_.setDownloadProgress(0);
                fetchDigest(1);
                return;
            }
            moveIntoPlace();
        });
    }

    void moveIntoPlace() {
        for (File& file : files_) {
            if (!file.temporary) continue;
            // close() on a QTemporaryFile keeps the name and the inner descriptor; only destroying
            // the object lets the descriptor go, hence the reset() further down.
            file.temporary->close();
            if (auto moved = renameItem(file.temporary->fileName(), file.destination); !moved) {
                qCInfo(lcPhp).noquote() << QStringLiteral("Failed to install PHP ") + version_.version() + ": " +
                                               moved.error();
                return failed(file.destination + QStringLiteral(": ") + moved.error());
            }
            // Renamed away: nothing is left to remove, and the descriptor must go before anything runs the
            // binary (a file open for writing cannot be executed).
            file.temporary->setAutoRemove(false);
            file.temporary.reset();
        }
        installed();
    }

    // The ending for failures once downloading has begun; run() calls finish() directly for those
    // before it, when there are no flags or temporary files to clear.
    void failed(const QString& reason) {
        version_.setDownloading(false, false);
        for (File& file : files_) file.temporary.reset();  // removes what was written
        finish(false, reason);
    }

    // Reached from both ways of installing, by link and by download, once the binaries are in
    // place.
    void installed() {
        // The configuration is written before anything can start the pool, whatever the update API answers.
        writeInstalledPhpConfiguration(version_.version());
        emit PhpVersionNotifications::shared().newPhpVersionInstalled();
        describeBuild(version_);
        // Only an install without a completion sees to the FPM service here: a listed service is
        // restarted so that it runs the new binary, otherwise a new one is launched and added. A
        // caller that passes a completion gets the result and the service is left alone.
        if (!completion_) {
            const QString name = QStringLiteral("FPM-") + version_.version();
            auto& manager = ServicesManager::shared();
            if (Service* running = manager.firstServiceNamed(name)) {
                running->restart(false);
            } else {
                qCInfo(lcPhp).noquote() << QStringLiteral("Service ") + name +
                                               QStringLiteral(" is not running...adding it now");
                auto* fpm = new Fpm(version_.version());
                fpm->clearLogs();
                fpm->killStaleProcessThenLaunch();
                manager.appendService(fpm);
            }
        }
        finish(true);
    }

    // Records the build the update API names for the version, then checks every installed version.
    static void describeBuild(PhpVersion& version) {
        // The pass it ends with counts as under way from the first request.
        std::shared_ptr<void> pass = PhpVersionManager::shared().holdPass();
        // The job may be gone when the answer comes, so the lambda holds the version and the pass
        // but nothing of the job. The version must outlive the request.
        version.fetchUpdateInfo([&version, pass](std::expected<QString, QString> answer) {
            // A failed request or an answer lacking either field leaves the recorded build as it
            // was; the install itself still counts as a success.
            if (!answer) return;
            const UpdateCheckResponse response(*answer);
            if (!response.version || !response.internalVersion) return;
            // The build number must be stored before checkForUpdate(), because fetchUpdateInfo()
            // puts internalVersion() into the address it asks.
            version.setInternalVersion(*response.internalVersion);
            version.setInstalledVersion(response.version);
            version.checkForUpdate([pass](bool) { PhpVersionManager::shared().checkForUpdates(); });
        });
    }

    void finish(bool success, const QString& failure = {}) {
        // A success passes an empty text, which replaces the reason left by an earlier failed
        // attempt.
        version_.setInstallFailure(failure);
        // The install is marked as ended before the completion runs, so the completion may already
        // start another one.
        version_.endInstall();
        if (completion_) completion_(success);
        // finish() is called from inside the job's own methods and lambdas, which still have to
        // return, so the deletion waits for the event loop.
        deleteLater();
    }

    // Held by reference through all the callbacks, so the version must live longer than the job.
    PhpVersion& version_;
    std::function<void(bool)> completion_;
    std::function<void(double)> progress_;
    File files_[2];
    std::optional<QByteArray> expected_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    // Shared by both downloads and never cleared, since a failed write ends the whole job.
    bool writeFailed_ = false;
};

}  // namespace

void PhpVersion::install(std::function<void(bool)> completion, std::function<void(double)> progress) {
    // beginInstall() admits one install per version at a time, and finish() gives the place back
    // through endInstall(). A refused call reports false before install() returns.
    if (!beginInstall()) {
        qCInfo(lcPhp).noquote() << QStringLiteral("PHP ") + version() + QStringLiteral(" is already being installed");
        setInstallFailure(QStringLiteral("PHP ") + version() + QStringLiteral(" is already being installed"));
        if (completion) completion(false);
        return;
    }
    auto* job = new InstallJob(*this, std::move(completion), std::move(progress));
    // install() may be called on another thread. The job moves to the version's thread and run()
    // is queued there, so its requests and callbacks run beside the version's other work.
    job->moveToThread(thread());
    QMetaObject::invokeMethod(
        job, [job] { job->run(); }, Qt::QueuedConnection);
}

void PhpVersion::deleteVersion(std::function<void()> completion) {
    if (!isInstalled()) {
        if (completion) completion();
        return;
    }
    // The completion is queued and so runs after deleteVersion() has returned, unlike the direct
    // call above for a version that is not installed. It gets no result, so a failure shows only
    // in the log.
    auto done = [this, completion = std::move(completion)] {
        if (completion) QMetaObject::invokeMethod(this, completion, Qt::QueuedConnection);
    };
    QString failure;
    const QString folder = QDir::cleanPath(configFolderPath());
    QDir().mkpath(folder);
    for (const QString& binary : {cliBinaryPath(), fpmBinaryPath()}) {
        // A linked distribution binary loses only its link.
        if (::unlink(QFile::encodeName(binary).constData()) != 0) {
            failure = binary + ": " + QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    // The configuration folder goes only after both binaries are unlinked, so a failed unlink
    // leaves the user's ini files in place.
    if (failure.isEmpty() && !QDir(folder).removeRecursively()) failure = folder + ": could not be removed";
    if (!failure.isEmpty()) {
        qCInfo(lcPhp).noquote() << QStringLiteral("Failed to delete PHP version: ") + failure;
        done();
        return;
    }
    // The records are cleared last; after any failure above they stay as they were.
    clearInternalVersion();
    setInstalledVersion(std::nullopt);
    setUpdateAvailable(false);
    done();
}

}  // namespace plix
