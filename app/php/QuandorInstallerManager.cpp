#include "app/php/QuandorInstallerManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <memory>

#include <csignal>

#include <sys/stat.h>

#include "app/foundation/ApplicationNetwork.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpInstall.h"
#include "app/php/PhpUpdates.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Host.h"
#include "platform/process/Task.h"
#include "app/php/Logging.h"

namespace plix {

namespace {

QNetworkAccessManager& network() {
    static QPointer<QNetworkAccessManager> manager;
    return applicationNetwork(manager);
}

constexpr qint64 archiveLimit = 512ll << 20;
constexpr qint64 checksumLimit = 64 << 10;

}  // namespace

bool QuandorInstallerManager::isUsableTag(const QString& tag) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,127}\\z"));
    return form.match(tag).hasMatch();
}

QString QuandorInstallerManager::UpdateError::description() const {
    switch (kind) {
    case Kind::download: return QStringLiteral("download(%1)").arg(status);
    case Kind::checksumMismatch: return QStringLiteral("checksumMismatch");
    case Kind::extract: return QStringLiteral("extract");
    case Kind::system: return message;
    }
    return message;
}

QuandorInstallerManager& QuandorInstallerManager::shared() {
    static auto* manager = new QuandorInstallerManager;
    return *manager;
}

QuandorInstallerManager::QuandorInstallerManager(QObject* parent) : QObject(parent) {}

void QuandorInstallerManager::setDownloading(bool v) {
    if (downloading_ == v) return;
    downloading_ = v;
    emit downloadingChanged(v);
}

QString QuandorInstallerManager::toolPath() {
    return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("quandor");
}

QString QuandorInstallerManager::assetFolder() {
    return QStringLiteral("quandor-cli-") + QString::fromStdString(platform::host::machineName()) +
           QStringLiteral("-unknown-linux-gnu");
}

QString QuandorInstallerManager::assetName() { return assetFolder() + QStringLiteral(".tar.xz"); }

QuandorInstallerManager::Result<QUrl> QuandorInstallerManager::releasePage() {
    const auto stored = platform::UserDefaults::standard().string(quandorReleasePageDefaultsKey);
    const QString text = stored && !stored->trimmed().isEmpty() ? *stored : quandorDefaultReleasePage;
    auto url = checkedServiceAddress(text);
    if (!url) return std::unexpected(UpdateError::system(url.error()));
    return *url;
}

std::optional<QString> QuandorInstallerManager::readInstalledVersion() {
    const QString path = toolPath();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    auto task = platform::Task::create();
    task->launchPath = path;
    task->arguments = {QStringLiteral("--version")};
    auto output = platform::Pipe::create();
    task->standardInput = platform::NullDevice{};
    task->standardOutput = output;
    task->standardError = platform::NullDevice{};
    if (!task->launch()) return std::nullopt;
    // A tool that never ends must not hold the check forever.
    platform::dispatch::globalAsyncAfter(std::chrono::seconds(10), [task] {
        if (task->isRunning()) task->signalProcessGroup(SIGKILL);
    });
    const QByteArray bytes = output->readToEnd();
    task->waitUntilExit();
    const QString text = QString::fromUtf8(bytes);
    const QString prefix = QStringLiteral("Quandor CLI ");
    if (!text.startsWith(prefix)) return std::nullopt;
    return text.mid(prefix.size()).trimmed();
}

std::pair<QString, bool> QuandorInstallerManager::normalizedVersion(const QString& version) {
    const QString text = version.startsWith('v') ? version.mid(1) : version;
    const QStringList pieces = text.split('-', Qt::SkipEmptyParts);
    return {pieces.isEmpty() ? QString() : pieces.first(), text.contains('-')};
}

bool QuandorInstallerManager::isNewer(const QString& latest, const std::optional<QString>& installed) {
    // The start-up copy of the bundled tool decides by the same comparison.
    return isNewerVersion(latest, installed);
}

void QuandorInstallerManager::latestReleaseTag(std::function<void(Result<QString>)> done) {
    auto page = releasePage();
    if (!page) return done(std::unexpected(page.error()));
    QUrl url = *page;
    url.setPath(url.path() + QStringLiteral("/releases/latest"));
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network().head(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid()) {
            if (reply->error() != QNetworkReply::NoError)
                return done(std::unexpected(UpdateError::system(reply->errorString())));
            return done(std::unexpected(UpdateError::download(0)));
        }
        const int status = statusValue.toInt();
        if (status != 200) return done(std::unexpected(UpdateError::download(status)));
        const QStringList pieces = reply->url().path().split('/', Qt::SkipEmptyParts);
        if (pieces.size() < 2 || pieces[pieces.size() - 2] != QLatin1String("tag") || !isUsableTag(pieces.last()))
            return done(std::unexpected(UpdateError::download(200)));
        done(pieces.last());
    });
}

QNetworkReply* QuandorInstallerManager::fetchData(const QUrl& url, qint64 limit,
                                                  std::function<void(Result<QByteArray>)> done) {
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network().get(request);
    auto finished = std::make_shared<bool>(false);
    auto report = [finished, done = std::move(done)](Result<QByteArray> result) {
        if (std::exchange(*finished, true)) return;
        done(std::move(result));
    };
    // A body beyond the limit is not a release file.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply, limit, report](qint64 received, qint64) {
        if (received > limit) {
            report(std::unexpected(UpdateError::system(QStringLiteral("the download is larger than expected"))));
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, report] {
        reply->deleteLater();
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid()) {
            if (reply->error() != QNetworkReply::NoError)
                return report(std::unexpected(UpdateError::system(reply->errorString())));
            return report(std::unexpected(UpdateError::download(0)));
        }
        if (statusValue.toInt() != 200) return report(std::unexpected(UpdateError::download(statusValue.toInt())));
        if (reply->error() != QNetworkReply::NoError)
            return report(std::unexpected(UpdateError::system(reply->errorString())));
        report(reply->readAll());
    });
    return reply;
}

void QuandorInstallerManager::installRelease(const QString& tag, std::function<void(Result<void>)> done) {
    auto page = releasePage();
    if (!page) return done(std::unexpected(page.error()));
    if (!isUsableTag(tag)) return done(std::unexpected(UpdateError::download(200)));
    QUrl archiveUrl = *page;
    archiveUrl.setPath(page->path() + QStringLiteral("/releases/download/") + tag + '/' + assetName());
    QUrl checksumUrl = archiveUrl;
    checksumUrl.setPath(archiveUrl.path() + QStringLiteral(".sha256"));

    struct Run {
        std::optional<Result<QByteArray>> archive;
        std::optional<Result<QByteArray>> checksum;
        std::function<void(Result<void>)> done;
        QPointer<QNetworkReply> checksumReply;
        bool ended = false;
    };
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    auto proceed = [run] {
        if (run->ended || !run->archive) return;
        if (!*run->archive) {
            // The checksum download is cancelled and awaited before the archive's error is reported.
            if (!run->checksum) {
                if (run->checksumReply) run->checksumReply->abort();
                return;
            }
            run->ended = true;
            return run->done(std::unexpected(run->archive->error()));
        }
        if (!run->checksum) return;
        run->ended = true;
        if (!*run->checksum) return run->done(std::unexpected(run->checksum->error()));
        const QByteArray digest = QCryptographicHash::hash(**run->archive, QCryptographicHash::Sha256).toHex();
        const auto expected = expectedSHA256(**run->checksum);
        if (!expected || *expected != digest)
            return run->done(std::unexpected(UpdateError{UpdateError::Kind::checksumMismatch}));
        platform::dispatch::globalAsync([run, archive = **run->archive] {
            Result<void> installed = installArchive(archive);
            platform::dispatch::mainAsync([run, installed] { run->done(installed); });
        });
    };
    fetchData(archiveUrl, archiveLimit, [run, proceed](Result<QByteArray> result) {
        run->archive = std::move(result);
        proceed();
    });
    run->checksumReply = fetchData(checksumUrl, checksumLimit, [run, proceed](Result<QByteArray> result) {
        run->checksum = std::move(result);
        proceed();
    });
}

QuandorInstallerManager::Result<void> QuandorInstallerManager::installArchive(const QByteArray& archive) {
    // A private folder of our own: nobody else can put files into it or swap what tar writes.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/plix-quandor-cli-XXXXXX"));
    if (!work.isValid()) return std::unexpected(UpdateError::system(work.errorString()));
    const QString archivePath = work.filePath(assetName());
    {
        QFile file(archivePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.flush())
            return std::unexpected(UpdateError::system(file.errorString()));
    }
    auto tar = platform::Task::create();
    tar->launchPath = QStringLiteral("/usr/bin/tar");
    const QString member = assetFolder() + QStringLiteral("/quandor");
    tar->arguments = {QStringLiteral("-xJf"), assetName(), member};
    tar->currentDirectory = work.path();
    tar->standardInput = platform::NullDevice{};
    tar->standardOutput = platform::NullDevice{};
    tar->standardError = platform::NullDevice{};
    if (auto launched = tar->launch(); !launched) return std::unexpected(UpdateError::system(launched.error().message));
    tar->waitUntilExit();
    const QString extracted = work.filePath(member);
    struct stat status {};
    // Only a plain file is put in place: a link in the archive could name anything on the machine.
    if (tar->terminationReason() != platform::TerminationReason::exit || tar->terminationStatus() != 0 ||
        ::lstat(QFile::encodeName(extracted).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(UpdateError{UpdateError::Kind::extract});

    // Copied beside the installed tool, then renamed over it: a running tool keeps its old file.
    const QString target = toolPath();
    QFile source(extracted);
    if (!source.open(QIODevice::ReadOnly)) return std::unexpected(UpdateError::system(source.errorString()));
    QSaveFile replacement(target);
    replacement.setDirectWriteFallback(false);
    if (!replacement.open(QIODevice::WriteOnly)) return std::unexpected(UpdateError::system(replacement.errorString()));
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            replacement.cancelWriting();
            return std::unexpected(UpdateError::system(source.errorString()));
        }
        if (replacement.write(chunk) != chunk.size()) {
            replacement.cancelWriting();
            return std::unexpected(UpdateError::system(replacement.errorString()));
        }
    }
    if (!replacement.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther)) {
        replacement.cancelWriting();
        return std::unexpected(UpdateError::system(replacement.errorString()));
    }
    // The last buffered bytes go out at the flush, whose failure (a full disk) the commit does not look at: committed,
    // a cut-off tool would take the place of the working one.
    if (!replacement.flush() || !replacement.commit())
        return std::unexpected(UpdateError::system(replacement.errorString()));
    return {};
}

void QuandorInstallerManager::checkForUpdates(std::function<void(bool)> done) {
    platform::dispatch::globalAsync([this, done = std::move(done)]() mutable {
        std::optional<QString> installed = readInstalledVersion();
        platform::dispatch::mainAsync([this, installed, done = std::move(done)]() mutable {
            latestReleaseTag([this, installed, done = std::move(done)](Result<QString> tag) {
                bool available = false;
                if (!tag)
                    qCInfo(lcPhp).noquote()
                        << QStringLiteral("Couldn't check for Quandor CLI updates: ") + tag.error().description();
                else
                    available = isNewer(*tag, installed);
                if (installedVersion_ != installed) {
                    installedVersion_ = installed;
                    emit installedVersionChanged();
                }
                if (const auto failure = tag ? std::nullopt : std::optional(tag.error().description());
                    checkFailure_ != failure) {
                    checkFailure_ = failure;
                    emit checkFailureChanged();
                }
                if (updateAvailable_ != available) {
                    updateAvailable_ = available;
                    emit updateAvailableChanged(available);
                }
                if (done) done(available);
            });
        });
    });
}

void QuandorInstallerManager::update(std::function<void(bool)> completion) {
    if (downloading_) {
        if (completion) completion(false);
        return;
    }
    setDownloading(true);
    auto finish = [this, completion = std::move(completion)](bool success) {
        checkForUpdates([this, completion, success](bool) {
            setDownloading(false);
            if (completion) completion(success);
        });
    };
    latestReleaseTag([this, finish](Result<QString> tag) {
        if (!tag) {
            qCInfo(lcPhp).noquote() << QStringLiteral("Failed to update the Quandor CLI: ") + tag.error().description();
            return finish(false);
        }
        installRelease(*tag, [finish](Result<void> installed) {
            if (!installed)
                qCInfo(lcPhp).noquote() << QStringLiteral("Failed to update the Quandor CLI: ") +
                                               installed.error().description();
            finish(installed.has_value());
        });
    });
}

}  // namespace plix
