#include "app/services/AvailableService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <unistd.h>

#include "app/foundation/ApplicationNetwork.h"
#include "app/base/Paths.h"
#include "app/foundation/ServiceAddress.h"
#include "app/services/StoredService.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// One loader for every service download.
QNetworkAccessManager& serviceNetwork() {
    static QPointer<QNetworkAccessManager> network;
    return applicationNetwork(network);
}

// Installs running now, by "type/version"; main thread only.
QSet<QString>& runningInstalls() {
    static QSet<QString> running;
    return running;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool renamePath(const QString& source, const QString& destination, QString* error) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0) return true;
    *error = QStringLiteral("%1 could not be renamed to %2: %3").arg(source, destination, systemError());
    return false;
}

}  // namespace

const QList<AvailableServiceCategory>& allAvailableServiceCategories() {
    static const QList<AvailableServiceCategory> all{
        AvailableServiceCategory::database, AvailableServiceCategory::cacheAndQueue,
        AvailableServiceCategory::broadcasting, AvailableServiceCategory::search, AvailableServiceCategory::storage};
    return all;
}

QString rawValue(AvailableServiceCategory category) {
    switch (category) {
    case AvailableServiceCategory::database: return QStringLiteral("database");
    case AvailableServiceCategory::cacheAndQueue: return QStringLiteral("cacheAndQueue");
    case AvailableServiceCategory::broadcasting: return QStringLiteral("broadcasting");
    case AvailableServiceCategory::search: return QStringLiteral("search");
    case AvailableServiceCategory::storage: return QStringLiteral("storage");
    }
    return {};
}

std::optional<AvailableServiceCategory> availableServiceCategory(const QString& text) {
    for (AvailableServiceCategory category : allAvailableServiceCategories())
        if (rawValue(category) == text) return category;
    return std::nullopt;
}

QSet<QString> catalogueKeys(AvailableServiceCategory category) {
    switch (category) {
    case AvailableServiceCategory::database: return {QStringLiteral("database")};
    case AvailableServiceCategory::cacheAndQueue: return {QStringLiteral("cache"), QStringLiteral("queue")};
    case AvailableServiceCategory::broadcasting: return {QStringLiteral("realtime")};
    case AvailableServiceCategory::search: return {QStringLiteral("search")};
    case AvailableServiceCategory::storage: return {QStringLiteral("storage")};
    }
    return {};
}

AvailableService::AvailableService(QObject* parent) : QObject(parent) {}

AvailableService::~AvailableService() = default;

void AvailableService::setDownloadProgress(double progress) {
    if (downloadProgress_ == progress) return;
    downloadProgress_ = progress;
    emit downloadProgressChanged(progress);
}

void AvailableService::setDownloading(bool downloading) {
    if (downloading_ == downloading) return;
    downloading_ = downloading;
    emit downloadingChanged(downloading);
}

QString AvailableService::displayVersion() const {
    QString shown = version;
    if (shown.startsWith(QLatin1String("RELEASE."))) shown = shown.mid(8);
    if (!shown.isEmpty() && shown.at(0).isNumber() && !shown.contains('-')) return QStringLiteral("v") + shown;
    return shown;
}

std::expected<QString, QString> AvailableService::typeFolder() const {
    if (!StoredService::isValidVersion(type))
        return std::unexpected(QStringLiteral("the type \"%1\" cannot name a folder").arg(type));
    if (!StoredService::isValidVersion(version))
        return std::unexpected(QStringLiteral("the version \"%1\" cannot name a folder").arg(version));
    return Paths::ensuredFolder(type, servicesDataRoot());
}

QString AvailableService::versionFolder() const {
    const auto folder = typeFolder();
    return folder ? *folder + version : QString();
}

QString AvailableService::archivePath() const {
    const auto folder = typeFolder();
    return folder ? *folder + version + QStringLiteral(".zip") : QString();
}

bool AvailableService::isInstalled() const {
    const QString folder = versionFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

// One archive transfer: the body goes into a private temporary file beside the destination as it arrives.
class AvailableService::Download : public QObject {
public:
    Download(AvailableService& entry, const QUrl& url, QString destination, std::function<void(bool)> completion,
             std::function<void(double)> progress)
        : QObject(&entry),
          entry_(entry),
          url_(url),
          destination_(std::move(destination)),
          completion_(std::move(completion)),
          progress_(std::move(progress)) {}

    void start() {
        if (!isSecureOrLoopbackAddress(url_))
            return fail(QStringLiteral("only https addresses are downloaded: ") + url_.toString());
        const QFileInfo destination(destination_);
        file_ =
            std::make_unique<QTemporaryFile>(destination.path() + "/." + destination.fileName() + ".download-XXXXXX");
        if (!file_->open()) return fail(destination_ + ": " + file_->errorString());
        QNetworkRequest request(url_);
        request.setTransferTimeout(60000);
        reply_ = serviceNetwork().get(request);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { checkHead(); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (total <= 0 || aborted_) return;
            const double fraction = std::min(1.0, double(received) / double(total));
            if (progress_) progress_(fraction);
            entry_.setDownloadProgress(fraction);
        });
        connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
    }

private:
    int status() const { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

    // A redirect's head and body pass by while the loader follows it (never from https to http).
    bool isRedirect() const { return status() >= 300 && status() < 400 && reply_->hasRawHeader("Location"); }

    // Refused as soon as the head shows it: another status than 200, or a length over the limit.
    void checkHead() {
        if (aborted_ || status() == 0 || isRedirect()) return;
        if (status() != 200)
            return abort(QStringLiteral("the server answered HTTP %1 for %2").arg(status()).arg(url_.toString()));
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumDownloadBytes) abort(tooLarge());
    }

    QString tooLarge() const {
        return QStringLiteral("the archive at %1 is larger than %2 bytes")
            .arg(url_.toString())
            .arg(maximumDownloadBytes);
    }

    void take() {
        if (aborted_) return;
        checkHead();
        if (aborted_) return;
        const QByteArray chunk = reply_->readAll();
        if (isRedirect()) return;
        received_ += chunk.size();
        if (received_ > maximumDownloadBytes) return abort(tooLarge());
        hash_.addData(chunk);
        if (file_->write(chunk) != chunk.size()) abort(destination_ + ": " + file_->errorString());
    }

    void abort(const QString& reason) {
        aborted_ = true;
        reason_ = reason;
        reply_->abort();
    }

    void finished() {
        if (std::exchange(finished_, true)) return;
        reply_->deleteLater();
        if (!aborted_ && reply_->error() == QNetworkReply::NoError) take();
        if (aborted_) return fail(reason_);
        if (reply_->error() != QNetworkReply::NoError) return fail(reply_->errorString());
        if (status() != 200)
            return fail(QStringLiteral("the server answered HTTP %1 for %2").arg(status()).arg(url_.toString()));
        if (received_ == 0) return fail(QStringLiteral("the server sent no archive for ") + url_.toString());
        if (!file_->flush()) return fail(destination_ + ": " + file_->errorString());
        if (entry_.sha256 && hash_.result().toHex() != *entry_.sha256)
            return fail(url_.toString() + QStringLiteral(" does not match the SHA-256 the catalogue gives"));
        if (!file_->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            return fail(destination_ + ": " + file_->errorString());
        file_->close();
        QString error;
        if (!renamePath(file_->fileName(), destination_, &error)) return fail(error);
        file_->setAutoRemove(false);
        done(true);
    }

    void fail(const QString& reason) {
        qCInfo(lcServices).noquote() << QStringLiteral("Request error: ") + reason;
        file_.reset();
        done(false);
    }

    void done(bool ok) {
        // Posted, so that a failure found before the transfer starts still reaches the caller after download().
        platform::dispatch::mainAsync(
            [entry = QPointer<AvailableService>(&entry_), completion = std::move(completion_), ok] {
                if (entry) entry->setDownloading(false);
                if (completion) completion(ok);
            });
        entry_.download_ = nullptr;
        deleteLater();
    }

    AvailableService& entry_;
    QUrl url_;
    QString destination_;
    std::function<void(bool)> completion_;
    std::function<void(double)> progress_;
    std::unique_ptr<QTemporaryFile> file_;
    QNetworkReply* reply_ = nullptr;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    qint64 received_ = 0;
    bool aborted_ = false;
    bool finished_ = false;
    QString reason_;
};

void AvailableService::download(const QUrl& sourceUrl, const QString& destination, std::function<void(bool)> completion,
                                std::function<void(double)> progress) {
    platform::dispatch::assertMainThread();
    setDownloading(true);
    setDownloadProgress(0);
    download_ = new Download(*this, sourceUrl, destination, std::move(completion), std::move(progress));
    download_->start();
}

void AvailableService::installDownloadedArchive(bool succeeded, const QString& archive,
                                                std::function<void(bool)> completion) {
    if (!succeeded) {
        setDownloading(false);
        if (completion) completion(false);
        return;
    }
    setDownloading(true);
    const QString folder = versionFolder();
    platform::dispatch::globalAsync(
        [self = QPointer<AvailableService>(this), folder, archive, completion = std::move(completion)] {
            auto result = [&]() -> std::expected<void, QString> {
                if (folder.isEmpty()) return std::unexpected(QStringLiteral("the entry names no safe install folder"));
                if (QFileInfo::exists(folder)) return std::unexpected(folder + QStringLiteral(" exists already"));
                const QFileInfo place(folder);
                QTemporaryDir partial(place.path() + "/." + place.fileName() + ".partial-XXXXXX");
                if (!partial.isValid()) return std::unexpected(partial.errorString());
                if (auto extracted = extractArchive(archive, partial.path(), ArchiveFormat::zip); !extracted)
                    return extracted;
                QString error;
                if (!renamePath(partial.path(), folder, &error)) return std::unexpected(error);
                partial.setAutoRemove(false);
                if (!QFile::remove(archive))
                    qCInfo(lcServices).noquote() << archive + QStringLiteral(": could not be removed");
                return {};
            }();
            if (!result)
                qCInfo(lcServices).noquote()
                    << QStringLiteral("Extraction of ZIP archive failed with error:") + result.error();
            platform::dispatch::mainAsync([self, completion, ok = result.has_value()] {
                if (self) self->setDownloading(false);
                if (completion) completion(ok);
            });
        });
}

void AvailableService::linkDistributionBuild(std::function<void(bool)> completion) {
    const QString folder = versionFolder();
    const QFileInfo place(folder);
    QTemporaryDir partial(place.path() + "/." + place.fileName() + ".partial-XXXXXX");
    QString error = partial.isValid() ? QString() : partial.errorString();
    for (const auto& [relative, target] : distributionLinks) {
        if (!error.isEmpty()) break;
        const QString link = partial.path() + '/' + relative;
        QDir().mkpath(QFileInfo(link).path());
        if (!QFileInfo(target).exists())
            error = target + QStringLiteral(" is not installed");
        else if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
            error = link + ": " + systemError();
    }
    if (error.isEmpty() && renamePath(partial.path(), folder, &error)) {
        partial.setAutoRemove(false);
        completion(true);
        return;
    }
    qCInfo(lcServices).noquote()
        << QStringLiteral("Failed to link the distribution's %1 %2: %3").arg(label, version, error);
    completion(false);
}

void AvailableService::install(std::function<void(bool)> completion, std::function<void(double)> progress) {
    if (auto folder = typeFolder(); !folder) {
        qCInfo(lcServices).noquote() << QStringLiteral("Refusing to install %1: %2").arg(label, folder.error());
        completion(false);
        return;
    }
    const QString key = type + '/' + version;
    if (runningInstalls().contains(key)) {
        qCInfo(lcServices).noquote() << QStringLiteral("%1 %2 is being installed already").arg(type, version);
        completion(false);
        return;
    }
    if (isInstalled()) {
        completion(true);
        return;
    }
    runningInstalls().insert(key);
    auto finish = [key, completion = std::move(completion)](bool ok) {
        runningInstalls().remove(key);
        completion(ok);
    };
    if (isDistributionBuild()) {
        linkDistributionBuild(std::move(finish));
        return;
    }
    const QString archive = archivePath();
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        qCInfo(lcServices).noquote() << QStringLiteral("Request error: not an address: ") + source;
        finish(false);
        return;
    }
    download(
        url, archive,
        [this, archive, finish = std::move(finish)](bool ok) mutable {
            installDownloadedArchive(ok, archive, std::move(finish));
        },
        std::move(progress));
}

namespace {

struct ArchiveDeleter {
    void operator()(archive* a) const {
        if (a) archive_free(a);
    }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Whether a relative path, with "." and ".." applied from the root, never leaves it.
bool staysInside(const QStringList& components) {
    int depth = 0;
    for (const QString& part : components) {
        if (part.isEmpty() || part == QLatin1String(".")) continue;
        depth += part == QLatin1String("..") ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

QString entryPath(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    const char* raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

}  // namespace

std::expected<void, QString> extractArchive(const QString& archivePath, const QString& target, ArchiveFormat format,
                                            const QString& topFolder) {
    const QString root = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty()) return std::unexpected(target + QStringLiteral(" does not exist"));
    ArchivePtr reader(archive_read_new());
    if (format == ArchiveFormat::zip) {
        archive_read_support_format_zip(reader.get());
    } else {
        archive_read_support_format_tar(reader.get());
        archive_read_support_filter_gzip(reader.get());
    }
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(QString::fromUtf8(archive_error_string(reader.get())));
    ArchivePtr writer(archive_write_disk_new());
    // The entry's own name is checked below for an absolute path before the root is put in front of it; libarchive
    // refuses ".." and any path through a symbolic link.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    auto refuse = [](const QString& name, const QString& why) {
        return std::unexpected(QStringLiteral("the entry \"%1\" %2").arg(name, why));
    };
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next < ARCHIVE_WARN) return std::unexpected(QString::fromUtf8(archive_error_string(reader.get())));
        any = true;
        const QString name = entryPath(entry);
        if (name.isEmpty() || name.startsWith('/'))
            return refuse(name, QStringLiteral("has an absolute or empty path"));
        const QStringList parts = name.split('/');
        if (parts.contains(QStringLiteral(".."))) return refuse(name, QStringLiteral("contains \"..\""));
        // Within the one top folder: its name, then paths below it, which links are resolved against.
        auto inTopFolder = [&](const QStringList& path) {
            return topFolder.isEmpty() || (!path.isEmpty() && path.first() == topFolder);
        };
        const QStringList below = topFolder.isEmpty() ? parts : parts.mid(1);
        if (!inTopFolder(parts)) return refuse(name, QStringLiteral("lies outside the folder ") + topFolder);
        if (!topFolder.isEmpty() && (below.isEmpty() || below == QStringList{QString()}) &&
            archive_entry_filetype(entry) != AE_IFDIR)
            return refuse(name, QStringLiteral("is not a folder"));
        const mode_t type = archive_entry_filetype(entry);
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString linked = QString::fromUtf8(hardlink);
            if (linked.startsWith('/') || linked.split('/').contains(QStringLiteral("..")) ||
                !inTopFolder(linked.split('/')))
                return refuse(name, QStringLiteral("links to a file outside the folder"));
            archive_entry_set_hardlink(entry, QFile::encodeName(root + '/' + linked).constData());
        } else if (type == AE_IFLNK) {
            const char* pointee = archive_entry_symlink(entry);
            const QString link = pointee ? QString::fromUtf8(pointee) : QString();
            QStringList resolved = below.mid(0, below.size() - 1);
            resolved += link.split('/');
            if (link.isEmpty() || link.startsWith('/') || !staysInside(resolved))
                return refuse(name, QStringLiteral("is a symbolic link pointing outside the folder"));
        } else if (type == AE_IFREG) {
            const mode_t perm = archive_entry_perm(entry) & 0777;
            archive_entry_set_perm(
                entry, format == ArchiveFormat::zip ? perm | 0600 | ((perm & 0444) >> 2) | 0100 : perm | 0600);
        } else if (type == AE_IFDIR) {
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | 0700);
        } else {
            return refuse(name, QStringLiteral("is neither a file, a folder nor a link"));
        }
        archive_entry_set_pathname(entry, QFile::encodeName(root + '/' + name).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return refuse(
                name, QStringLiteral("cannot be written: ") + QString::fromUtf8(archive_error_string(writer.get())));
        // A streamed ZIP entry may carry no size in its header: the data is read to its end either way.
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read < ARCHIVE_WARN) return std::unexpected(QString::fromUtf8(archive_error_string(reader.get())));
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    return std::unexpected(QString::fromUtf8(archive_error_string(writer.get())));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return std::unexpected(QString::fromUtf8(archive_error_string(writer.get())));
    }
    if (!any) return std::unexpected(QStringLiteral("the archive holds no entry"));
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(QString::fromUtf8(archive_error_string(writer.get())));
    return {};
}

}  // namespace plix
