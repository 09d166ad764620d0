/*
 * Installs Node.js in the background and reports one result. The run alternates between threads:
 * nvm set-up and version lookup on the pool, the transfer on the main thread, unpacking on the
 * pool again. Each step that gives up writes its reason into a shared string and goes to the nvm
 * fallback, which then decides the result. The steps hold the staged file, the reason and the
 * completion by value or shared pointer, so a transfer that has begun no longer needs the manager.
 * The view at the end follows the progress signal.
 */
#include "app/onboarding/NodeDownloadManager.h"

#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <memory>

#include "app/foundation/ApplicationNetwork.h"
#include "app/onboarding/CircularProgress.h"
#include "platform/dispatch/Dispatch.h"
#include "app/php/records/NodeInstallation.h"
#include "app/onboarding/Logging.h"

namespace plix {

namespace {

QNetworkAccessManager& nodeNetwork() {
    static QPointer<QNetworkAccessManager> network;
    return applicationNetwork(network);
}

// Every result in this code goes through here, so completion runs on the main thread whichever
// thread ended the run.
void deliver(const std::function<void(bool)>& completion, bool installed) {
    platform::dispatch::mainAsync([completion, installed] { completion(installed); });
}

// Runs on the thread that met the failure and blocks it until nvm is done.
void fallBack(const std::function<void(bool)>& completion) {
    qCInfo(lcOnboarding, "[NodeDownload] Falling back to `nvm install --lts`.");
    NodeInstallation::installNodeWithNvm();
    // The install call's own outcome is not looked at; what counts is whether nvm has a version
    // afterwards.
    const bool installed = NodeInstallation::hasNvmNodeVersion();
    qCInfo(
        lcOnboarding, "[NodeDownload] %s",
        qUtf8Printable(QStringLiteral("Fallback install finished. Node installed: ") + (installed ? "true" : "false")));
    deliver(completion, installed);
}

}  // namespace

NodeDownloadManager::NodeDownloadManager(QObject* parent) : QObject(parent) {}

void NodeDownloadManager::setDownloadProgress(double progress) {
    // Stored before the signal, so a slot that asks downloadProgress() gets the new value.
    downloadProgress_ = progress;
    emit downloadProgressChanged(progress);
}

void NodeDownloadManager::install(std::function<void(bool)> completion) {
    qCInfo(lcOnboarding, "[NodeDownload] Starting Node.js LTS installation.");
    QPointer<NodeDownloadManager> self(this);
    // Empties the text of an earlier run. The lambda below takes the shared pointer itself, so it
    // can still write after the manager is gone.
    failure_->clear();
    platform::dispatch::globalAsync([self, failure = failure_, completion = std::move(completion)] {
        if (!self) return;
        qCInfo(lcOnboarding, "[NodeDownload] Ensuring NVM is installed…");
        NodeInstallation::installNvm();
        // A version that is already there ends the run with true, before the lookup and the
        // download.
        if (NodeInstallation::hasNvmNodeVersion()) {
            qCInfo(lcOnboarding, "[NodeDownload] Node.js already installed in the bundled NVM — skipping download.");
            return deliver(completion, true);
        }
        qCInfo(lcOnboarding, "[NodeDownload] Resolving latest LTS version + download URL via NVM…");
        const auto info = NodeInstallation::resolveNodeDownload();
        if (!info) {
            qCInfo(lcOnboarding, "[NodeDownload] Could not resolve version/URL — falling back to `nvm install --lts`.");
            *failure =
                QStringLiteral("the latest Node.js LTS version could not be resolved (is the network reachable?)");
            return fallBack(completion);
        }
        qCInfo(lcOnboarding, "[NodeDownload] %s",
               qUtf8Printable(QStringLiteral("Resolved ") + info->version + QStringLiteral(". Downloading from ") +
                              info->url.toString()));
        // The download runs on the main thread's network access; its end hands the slow steps back to the pool.
        platform::dispatch::mainAsync([self, info = *info, completion] {
            // A manager destroyed during the lookup also ends the run here, with completion not
            // called. The 0.0 below puts an indicator left from an earlier run back to the start.
            if (!self) return;
            self->setDownloadProgress(0.0);
            self->downloadAndInstall(info, completion);
        });
    });
}

void NodeDownloadManager::downloadAndInstall(const NodeInstallation::NodeDownloadInfo& info,
                                             std::function<void(bool)> completion) {
    platform::dispatch::assertMainThread();
    // A private staging file (made with O_EXCL, mode 0600): no other account can put or swap an archive there.
    const std::shared_ptr<QString> failure = failure_;
    // The shared pointer keeps the file alive across the slots and the pool step below;
    // QTemporaryFile deletes it from disk when the last holder lets go. The X's are replaced to
    // make the name unique.
    auto staged = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/plix-node-") + info.version +
                                                   QStringLiteral("-XXXXXX.tar.gz"));
    if (!staged->open()) {
        qCInfo(lcOnboarding, "[NodeDownload] %s",
               qUtf8Printable(QStringLiteral("Failed to stage tarball: ") + staged->errorString()));
        *failure = QStringLiteral("the download could not be stored: ") + staged->errorString();
        // The fallback blocks its thread, so it is sent to the pool and the main thread stays free
        // for the interface.
        platform::dispatch::globalAsync([completion] { fallBack(completion); });
        return;
    }
    QNetworkRequest request(info.url);
    // Ends a download that receives nothing for 60 s.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = nodeNetwork().get(request);
    auto writeFailed = std::make_shared<bool>(false);
    QPointer<NodeDownloadManager> self(this);
    // The reply is the context of this connection and of the finished one, so both work on without
    // the manager; the progress connection has the manager as its context and ends with it.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, staged, writeFailed] {
        // The body of another answer, such as a 404 page, must not end up in the archive.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
        const QByteArray chunk = reply->readAll();
        // A short write, as on a full disk, is only noted here; the finished slot turns it into a
        // failure.
        if (staged->write(chunk) != chunk.size()) *writeFailed = true;
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [self](qint64 received, qint64 total) {
        // total is -1 when the server gives no length, and the indicator then stays where it is.
        // With 15 of 60 MB received it goes to 0.25.
        if (self && total > 0) self->setDownloadProgress(double(received) / double(total));
    });
    qCInfo(lcOnboarding, "[NodeDownload] Resuming download task.");
    connect(reply, &QNetworkReply::finished, reply, [reply, staged, writeFailed, info, completion, failure] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without any HTTP answer, say after a failed host lookup, the attribute is invalid and
        // converts to 0.
        if (status == 0) {
            qCInfo(lcOnboarding, "[NodeDownload] %s",
                   qUtf8Printable(QStringLiteral("Download error: ") + reply->errorString()));
            *failure = QStringLiteral("the download failed: ") + reply->errorString();
            return platform::dispatch::globalAsync([completion] { fallBack(completion); });
        }
        // A 200 alone is not enough: the connection can break in the middle of the body, which
        // shows up in error().
        if (status != 200 || reply->error() != QNetworkReply::NoError) {
            qCInfo(lcOnboarding, "[NodeDownload] %s",
                   qUtf8Printable(QStringLiteral("Download failed: HTTP %1 %2").arg(status).arg(reply->errorString())));
            *failure = QStringLiteral("the download of %1 answered HTTP %2").arg(info.url.toString()).arg(status);
            return platform::dispatch::globalAsync([completion] { fallBack(completion); });
        }
        qCInfo(lcOnboarding, "[NodeDownload] %s",
               qUtf8Printable(QStringLiteral("Download finished (HTTP %1). Staging tarball…").arg(status)));
        // Takes what came in after the last readyRead; without it the archive could lack its end.
        const QByteArray rest = reply->readAll();
        if (staged->write(rest) != rest.size()) *writeFailed = true;
        // flush() pushes buffered bytes out, so a late write error is seen before the file is
        // used. An empty file counts as a failure too.
        if (*writeFailed || !staged->flush() || staged->size() == 0) {
            qCInfo(lcOnboarding, "[NodeDownload] %s",
                   qUtf8Printable(QStringLiteral("Failed to stage tarball: ") +
                                  (staged->error() != QFileDevice::NoError ? staged->errorString()
                                                                           : QStringLiteral("nothing was written"))));
            *failure = QStringLiteral("the download could not be stored");
            return platform::dispatch::globalAsync([completion] { fallBack(completion); });
        }
        staged->close();
        qCInfo(lcOnboarding, "[NodeDownload] %s",
               qUtf8Printable(QStringLiteral("Extracting and linking ") + info.version +
                              QString::fromUtf8(" into the bundled NVM…")));
        platform::dispatch::globalAsync([staged, info, completion, failure]() mutable {
            const bool installed = NodeInstallation::installNodeFromArchive(staged->fileName(), info);
            staged.reset();  // removes the staged archive, whatever the outcome
            if (!installed) {
                qCInfo(lcOnboarding, "[NodeDownload] %s",
                       qUtf8Printable(QStringLiteral("Extract/link failed for ") + info.version + QStringLiteral(".")));
                *failure = QStringLiteral("the archive of Node.js %1 could not be unpacked").arg(info.version);
                return fallBack(completion);
            }
            qCInfo(lcOnboarding, "[NodeDownload] %s",
                   qUtf8Printable(info.version + QStringLiteral(" installed and set as default.")));
            deliver(completion, true);
        });
    });
}

NodeDownloadProgressView::NodeDownloadProgressView(NodeDownloadManager& nodeManager, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("NodeDownloadProgressView"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignHCenter);
    // Starts from the manager's current value, so a view made in mid-download is right before the
    // next signal.
    indicator_ = new CircularProgress(QString::fromUtf8("Downloading Node.js…"), nodeManager.downloadProgress(), this);
    column->addWidget(indicator_, 0, Qt::AlignHCenter);
    auto* note = new QLabel(QStringLiteral("You can add more Node.js versions later in the settings."), this);
    QFont font = note->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Light);
    note->setFont(font);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, QColor(86, 84, 84));
    note->setPalette(palette);
    column->addWidget(note, 0, Qt::AlignHCenter);
    connect(&nodeManager, &NodeDownloadManager::downloadProgressChanged, indicator_,
            [this](double progress) { indicator_->setValue(progress); });
}

}  // namespace plix
