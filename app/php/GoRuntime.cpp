/*
 * Finds the installed Go toolchain, looks up the newest release and installs the official Linux
 * archive. install() runs as a chain of callbacks: latestRelease() reads the list,
 * downloadInstaller() streams the archive into a private folder, installArchive() unpacks it and
 * swaps it in on a background thread, and finishActivity() looks at the result and checks for
 * updates again. The state shown to the user is changed through setters that signal only real
 * changes, and the background work returns to the main thread before it touches that state.
 * activity_ lets one installation run at a time.
 */
#include "app/php/GoRuntime.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/process/Shell.h"
#include "app/php/PhpUpdates.h"
#include "app/services/AvailableService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/process/Task.h"
#include "app/php/Logging.h"

namespace plix {
namespace {

// The two headlines of a Failure; the particular reason is passed along as its second part.
const QString kDownloadFailed = QStringLiteral("Plix could not download the Go installer.");
const QString kInstallFailed = QStringLiteral("Go could not be installed.");

// Has to be called before anything else that may change errno; the callers therefore build their
// message first and clean up afterwards.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Compared as it is with the "arch" field of the release list, so it must use that list's
// spelling.
QString goArchitecture() { return QString::fromStdString(platform::host::goArchitecture()); }

// A private folder of ours for the download: made with mkdtemp, and checked to be a real folder we own that
// nobody else can enter before anything is written into it (the helper reads it as root).
std::expected<QString, QString> makeDownloadFolder() {
    // mkdtemp writes the name it chose over the X's in place, so the pattern has to be a buffer of
    // our own that is read again afterwards.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/plix-go-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(QStringLiteral("The download folder could not be created: ") + errnoText());
    struct stat info {};
    // lstat does not follow a link, so a link put in the folder's place is refused. The mask takes
    // the group's and others' bits: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
    if (::lstat(pattern.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::unexpected(QStringLiteral("The download folder is not private: ") + QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

// Replaces whatever link is at bin/name by one to target, made aside and renamed over it; a file of someone
// else's there is left alone.
std::optional<QString> linkInto(const QString& bin, const QString& name, const QString& target) {
    const QString link = bin + QLatin1Char('/') + name;
    struct stat info {};
    // Goes on when nothing is there or when it is a link, even a dangling one; only a real file or
    // folder stops it.
    if (::lstat(QFile::encodeName(link).constData(), &info) == 0 && !S_ISLNK(info.st_mode))
        return link + QStringLiteral(" exists and is not a link; it was left as it is.");
    // A rename replaces the old link in one step, so the command never goes missing from bin. A
    // leftover of an interrupted run is removed first, since symlink fails on a name that exists.
    const QString aside = bin + QStringLiteral("/.") + name + QStringLiteral(".link");
    ::unlink(QFile::encodeName(aside).constData());
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(aside).constData()) != 0 ||
        ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(link).constData()) != 0) {
        // Taken before the unlink below, which may overwrite errno.
        const QString reason = link + QStringLiteral(": ") + errnoText();
        ::unlink(QFile::encodeName(aside).constData());
        return reason;
    }
    return std::nullopt;
}

}  // namespace

// A plain ".tar.gz" file name to append to the download site's "/dl/", and 64 lower-case hexadecimal digits.
bool isUsableArchive(const QString& filename, const QString& sha256) {
    // \z matches only at the very end, whereas $ would also accept a line break after the last
    // digit.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}\\z"));
    // The name becomes part of a local path and of a URL. Without a slash and without a dot at the
    // start, "../go.tar.gz" is refused while "go1.22.3.linux-amd64.tar.gz" passes.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_+-][A-Za-z0-9._+-]*\\.tar\\.gz\\z"));
    return hex.match(sha256).hasMatch() && name.match(filename).hasMatch();
}

// status is used only for the kind download and detail only for system; the other two kinds need
// neither.
QString GoRuntime::InstallerError::description(const QString& host) const {
    switch (kind) {
    case Kind::download:
        return host + QStringLiteral(" answered with status ") + QString::number(status) + QLatin1Char('.');
    case Kind::noRelease:
        return host + QStringLiteral(" lists no stable release with an archive for Linux on ") + goArchitecture() +
               QLatin1Char('.');
    case Kind::checksumMismatch:
        return QStringLiteral("The downloaded installer does not match its published checksum.");
    case Kind::system: return detail;
    }
    return detail;
}

// Created on first use and never deleted, so no destructor runs at exit while a detached version
// check may still be going.
GoRuntime& GoRuntime::shared() {
    static auto* runtime = new GoRuntime;
    return *runtime;
}

GoRuntime::GoRuntime(QObject* parent) : QObject(parent) {}

// This setter and the five after it follow one pattern: an equal value returns without a signal,
// and the new value is stored before the signal, so a slot that reads it sees the new state.
void GoRuntime::setInstallation(Installation value) {
    if (installation_ == value) return;
    installation_ = std::move(value);
    emit installationChanged();
}
void GoRuntime::setActivity(Activity value) {
    if (activity_ == value) return;
    activity_ = value;
    emit activityChanged();
}
void GoRuntime::setPhase(std::optional<QString> value) {
    if (phase_ == value) return;
    phase_ = std::move(value);
    emit phaseChanged();
}
void GoRuntime::setOpenedInstaller(std::optional<QString> value) {
    if (openedInstaller_ == value) return;
    openedInstaller_ = std::move(value);
    emit openedInstallerChanged();
}
void GoRuntime::setUpdateCheck(UpdateCheck value) {
    if (updateCheck_ == value) return;
    updateCheck_ = std::move(value);
    emit updateCheckChanged();
}
void GoRuntime::setFailure(std::optional<Failure> value) {
    if (failure_ == value) return;
    failure_ = std::move(value);
    emit failureChanged();
}

// Takes the third word of the first fitting line: "go version go1.22.3 linux/amd64" gives
// "1.22.3". Other lines, such as warnings printed before it, are passed over.
std::optional<QString> GoRuntime::parseVersionOutput(const QString& output) {
    // Split by hand: this runs on the version check's thread, which the exit does not wait for, and a pattern
    // kept in a static may be destroyed under it.
    QString text = output;
    // Every kind of line break becomes a plain one; the empty line that "\r\n" then leaves is
    // dropped by the split.
    for (const QChar lineBreak : {QChar(u'\r'), QChar(u'\u2028'), QChar(u'\u2029')})
        text.replace(lineBreak, QLatin1Char('\n'));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts[0] != QLatin1String("go") || parts[1] != QLatin1String("version")) continue;
        const QString& release = parts[2];
        // The size is tested first, so at(2) is in range. A digit must follow "go", which leaves
        // out names that carry no version number.
        if (release.size() < 3 || !release.startsWith(QLatin1String("go")) || !release.at(2).isDigit()) continue;
        return release.mid(2);
    }
    return std::nullopt;
}

// Blocks until the process ends, so refresh() calls it on a thread of its own. It gives nothing if
// the program does not start or its output does not fit; the exit status is not looked at.
std::optional<QString> GoRuntime::version(const GoToolchain& toolchain) {
    auto task = platform::Task::create();
    task->launchPath = toolchain.executable();
    task->arguments = {QStringLiteral("version")};
    QMap<QString, QString> environment = processEnvironmentDictionary();
    // Makes go answer for itself; otherwise it could switch to another toolchain, or even download
    // one, and report that one's version.
    environment.insert(QStringLiteral("GOTOOLCHAIN"), QStringLiteral("local"));
    task->environment = environment;
    task->currentDirectory = QDir::homePath();
    auto output = platform::Pipe::create();
    if (!output) return std::nullopt;
    task->standardOutput = output;
    task->standardError = platform::NullDevice{};
    task->standardInput = platform::NullDevice{};
    if (!task->launch()) return std::nullopt;
    // Read to the end before waiting: a child that fills the pipe would block while we wait for
    // its exit.
    const QByteArray bytes = output->readToEnd();
    task->waitUntilExit();
    return parseVersionOutput(QString::fromUtf8(bytes));
}

// Reads only the leading digits and dots, so "1.22rc1" gives 1 and 22. A piece too large for an
// int counts as 0, and text without a leading number gives an empty list.
QList<int> GoRuntime::versionComponents(const QString& version) {
    qsizetype end = 0;
    while (end < version.size() && (version[end].isDigit() || version[end] == QLatin1Char('.'))) ++end;
    QList<int> components;
    for (const QString& piece : version.left(end).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = piece.toInt(&ok);
        components << (ok ? value : 0);
    }
    return components;
}

bool GoRuntime::isNewer(const QString& a, const QString& b) {
    const QList<int> left = versionComponents(a), right = versionComponents(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = left.value(i, 0), y = right.value(i, 0);
        if (x != y) return x > y;
    }
    return false;
}

// Returns the first entry that passes all the checks and does not compare versions, so the order
// of the list decides. An entry that fails a check is skipped rather than ending the search.
std::optional<GoRelease> GoRuntime::parseReleaseList(const QByteArray& json, const QString& os, const QString& arch) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray()) return std::nullopt;
    for (const QJsonValue& entry : document.array()) {
        const QJsonObject release = entry.toObject();
        // Only a JSON true passes; a missing field or the text "true" does not.
        if (release.value(QStringLiteral("stable")) != QJsonValue(true)) continue;
        const QJsonValue version = release.value(QStringLiteral("version"));
        if (!version.isString() || !version.toString().startsWith(QLatin1String("go"))) continue;
        const QJsonValue files = release.value(QStringLiteral("files"));
        if (!files.isArray()) continue;
        std::optional<QJsonObject> candidate;
        for (const QJsonValue& file : files.toArray()) {
            const QJsonObject object = file.toObject();
            if (object.value(QStringLiteral("os")) == QJsonValue(os) &&
                object.value(QStringLiteral("arch")) == QJsonValue(arch) &&
                object.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("archive"))) {
                candidate = object;
                break;
            }
        }
        // A stable release without an archive for this system gives way to the next one in the
        // list.
        if (!candidate) continue;
        const QJsonValue filename = candidate->value(QStringLiteral("filename"));
        const QJsonValue sha256 = candidate->value(QStringLiteral("sha256"));
        if (!filename.isString() || !sha256.isString()) continue;
        // The "go" is cut off so that the version has the same form as the one from
        // parseVersionOutput() and isNewer() can compare them. The digest is lowered because both
        // the check below and the comparison after the download expect lower case.
        const GoRelease found{version.toString().mid(2), filename.toString(), sha256.toString().toLower()};
        if (!isUsableArchive(found.filename, found.sha256)) continue;
        return found;
    }
    return std::nullopt;
}

// A stored value of nothing but spaces counts as not set. Any other one goes through the address
// check, whose error the callers have to handle.
std::expected<QUrl, QString> GoRuntime::downloadSite() const {
    const auto stored = platform::UserDefaults::standard().string(downloadSiteDefaultsKey);
    return checkedServiceAddress(stored && !stored->trimmed().isEmpty() ? *stored : QStringLiteral("https://go.dev"));
}

// Without a toolchain done runs before this returns; otherwise it runs later, on the main thread.
// Callers must be ready for both.
void GoRuntime::refresh(std::function<void()> done) {
    const auto toolchain = GoToolchain::find(searchDirectories);
    if (!toolchain) {
        setInstallation(Installation::missing());
        setUpdateCheck({});
        if (done) done();
        return;
    }
    QPointer<GoRuntime> self(this);
    // The thread gets copies and never uses the object; self is tested only after the return to
    // the main thread.
    std::thread([self, toolchain = *toolchain, done = std::move(done)]() mutable {
        auto found = version(toolchain);
        platform::dispatch::mainAsync([self, toolchain, found, done = std::move(done)] {
            // If the object is gone, done is not called either.
            if (!self) return;
            self->setInstallation(Installation::installed(toolchain, found));
            if (found) {
                // The remembered installer has served its purpose once the version found is at
                // least as new: opened 1.22.3 and found 1.22.3 clears it, found 1.21.0 keeps it.
                if (self->openedInstaller_ && !isNewer(*self->openedInstaller_, *found))
                    self->setOpenedInstaller(std::nullopt);
                // An update that was installed by other means must not be offered any longer.
                if (self->updateCheck_.kind == UpdateCheck::Kind::available &&
                    !isNewer(self->updateCheck_.version, *found))
                    self->setUpdateCheck({UpdateCheck::Kind::upToDate, {}});
            }
            if (done) done();
        });
    }).detach();
}

// An unusable address is reported through then before this returns; every other result comes when
// the reply has finished.
void GoRuntime::latestRelease(std::function<void(ReleaseResult)> then) {
    auto site = downloadSite();
    if (!site) {
        then(std::unexpected(InstallerError{InstallerError::Kind::system, 0, site.error()}));
        return;
    }
    QUrl url = *site;
    // Added to the site's own path, so a mirror that lives in a subfolder works as well.
    url.setPath(site->path() + QStringLiteral("/dl/"));
    url.setQuery(QStringLiteral("mode=json"));
    QNetworkRequest request(url);
    // Sixty seconds without any data end the transfer; a slow one that keeps moving is not cut
    // off.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = phpNetwork().get(request);
    // With this as the context the connection ends with the object, so the callers' callbacks may
    // hold a plain this.
    connect(reply, &QNetworkReply::finished, this, [reply, then = std::move(then)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that no HTTP answer came at all, for example after a failed name lookup
        // or a timeout; the network's own text is the only reason there is.
        if (!status.isValid()) {
            then(std::unexpected(InstallerError{InstallerError::Kind::system, 0, reply->errorString()}));
            return;
        }
        if (status.toInt() != 200) {
            then(std::unexpected(InstallerError{InstallerError::Kind::download, status.toInt(), {}}));
            return;
        }
        // 16 MiB: the whole list is a few hundred kilobytes.
        const auto release = parseReleaseList(reply->read(16 << 20), QStringLiteral("linux"), goArchitecture());
        // A reply cut off at the limit is no longer valid JSON, so it ends here as well.
        if (!release) {
            then(std::unexpected(InstallerError{InstallerError::Kind::noRelease, 0, {}}));
            return;
        }
        then(*release);
    });
}

// On success the caller gets the path and with it the duty to remove the folder around it; on
// failure the folder is already gone when then runs.
void GoRuntime::downloadInstaller(const GoRelease& release, std::function<void(DownloadResult)> then) {
    auto site = downloadSite();
    if (!site) {
        then(std::unexpected(InstallerError{InstallerError::Kind::system, 0, site.error()}));
        return;
    }
    auto folder = makeDownloadFolder();
    if (!folder) {
        then(std::unexpected(InstallerError{InstallerError::Kind::system, 0, folder.error()}));
        return;
    }
    const QString path = *folder + QLatin1Char('/') + release.filename;
    // O_EXCL and O_NOFOLLOW insist on a new file: one that exists, or a link of that name, makes
    // the call fail instead of being written through.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const QString reason = path + QStringLiteral(": ") + errnoText();
        QDir(*folder).removeRecursively();
        then(std::unexpected(InstallerError{InstallerError::Kind::system, 0, reason}));
        return;
    }
    auto file = std::make_shared<QFile>();
    // Hands the descriptor to the QFile, which closes it.
    file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    QUrl url = *site;
    url.setPath(site->path() + QStringLiteral("/dl/") + release.filename);
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = phpNetwork().get(request);
    // Empty while all goes well, otherwise the first write error. It is shared by the two
    // handlers, as are the file and the digest.
    auto writeFailed = std::make_shared<QString>();
    // Streamed into the file and the digest as it arrives: an archive of ~70 MB never sits in memory.
    connect(reply, &QNetworkReply::readyRead, this, [reply, file, hash, writeFailed] {
        // Read even after a write error, so that the rest of the transfer is thrown away and does
        // not pile up in the reply.
        const QByteArray chunk = reply->readAll();
        if (!writeFailed->isEmpty()) return;
        hash->addData(chunk);
        if (file->write(chunk) != chunk.size()) *writeFailed = file->errorString();
    });
    connect(reply, &QNetworkReply::finished, this,
            [reply, file, hash, writeFailed, release, path, folder = *folder, then = std::move(then)] {
                reply->deleteLater();
                // Picks up what arrived after the last readyRead; without it the end of the
                // archive could be missing from the file and the digest.
                const QByteArray rest = reply->readAll();
                hash->addData(rest);
                if (writeFailed->isEmpty() && file->write(rest) != rest.size()) *writeFailed = file->errorString();
                // Writes are buffered, so a full disk may show only here.
                if (writeFailed->isEmpty() && !file->flush()) *writeFailed = file->errorString();
                file->close();
                auto fail = [&](InstallerError error) {
                    QDir(folder).removeRecursively();
                    then(std::unexpected(error));
                };
                // The status is looked at before the reply's error, because Qt sets an error for a
                // 404 too and the message with the status number would never be reached.
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) return fail({InstallerError::Kind::system, 0, reply->errorString()});
                if (status.toInt() != 200) return fail({InstallerError::Kind::download, status.toInt(), {}});
                // Reached with status 200 when the transfer broke off halfway.
                if (reply->error() != QNetworkReply::NoError)
                    return fail({InstallerError::Kind::system, 0, reply->errorString()});
                // Has to come before the digest, which is fed from the network and not from the
                // file: it could match although the file is incomplete.
                if (!writeFailed->isEmpty())
                    return fail({InstallerError::Kind::system, 0, path + QStringLiteral(": ") + *writeFailed});
                if (QString::fromLatin1(hash->result().toHex()) != release.sha256)
                    return fail({InstallerError::Kind::checksumMismatch, 0, {}});
                then(path);
            });
}

// Works only on its arguments, since it runs off the main thread. Until the first rename the
// existing toolchain is untouched, so a refused archive changes nothing.
std::expected<void, QString> GoRuntime::installArchive(const QString& archive, const QString& installFolder,
                                                       const QString& binFolder) {
    // Removes a trailing slash; with one, QFileInfo would give the folder itself as its parent and
    // an empty name.
    const QString folder = QDir::cleanPath(installFolder);
    const QFileInfo place(folder);
    if (!QDir().mkpath(place.path()))
        return std::unexpected(place.path() + QStringLiteral(": the folder could not be created."));
    // Unpacked beside its place, so that putting it there is one rename; whatever the archive held goes with the
    // staging folder when it is refused.
    QTemporaryDir staging(place.path() + QStringLiteral("/.") + place.fileName() + QStringLiteral("-XXXXXX"));
    if (!staging.isValid()) return std::unexpected(place.path() + QStringLiteral(": ") + staging.errorString());
    if (auto extracted = extractArchive(archive, staging.path(), ArchiveFormat::tarGz, QStringLiteral("go"));
        !extracted)
        return std::unexpected(QStringLiteral("The archive was refused: ") + extracted.error() + QLatin1Char('.'));
    const QString unpacked = staging.path() + QStringLiteral("/go");
    // Both are examined without following links: the folder and bin/go must be real, and the
    // program must be executable for its owner.
    struct stat info {};
    struct stat go {};
    if (::lstat(QFile::encodeName(unpacked).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        ::lstat(QFile::encodeName(unpacked + QStringLiteral("/bin/go")).constData(), &go) != 0 ||
        !S_ISREG(go.st_mode) || !(go.st_mode & S_IXUSR))
        return std::unexpected(QStringLiteral("The archive does not hold a Go toolchain in a folder named go."));
    const QByteArray target = QFile::encodeName(folder);
    // The old toolchain is moved into the staging folder, so it is deleted together with it when
    // this function returns.
    const QByteArray previous = QFile::encodeName(staging.path() + QStringLiteral("/previous"));
    const bool replacing = ::lstat(target.constData(), &info) == 0;
    if (replacing && ::rename(target.constData(), previous.constData()) != 0)
        return std::unexpected(folder + QStringLiteral(": ") + errnoText());
    // If the new one cannot be put in place, the old one goes back. The reason is taken first
    // because that second rename may change errno.
    if (::rename(QFile::encodeName(unpacked).constData(), target.constData()) != 0) {
        const QString reason = folder + QStringLiteral(": ") + errnoText();
        if (replacing) ::rename(previous.constData(), target.constData());
        return std::unexpected(reason);
    }
    // The bin folder is on the PATH of the user's shells and of what Plix starts; go finds its root through the link.
    QDir().mkpath(binFolder);
    // A tool the archive lacks is skipped, and a link that cannot be made is only logged: the
    // toolchain is in place, so the installation counts as done.
    for (const QString& tool : {QStringLiteral("go"), QStringLiteral("gofmt")}) {
        if (!QFileInfo::exists(folder + QStringLiteral("/bin/") + tool)) continue;
        if (auto problem = linkInto(binFolder, tool, folder + QStringLiteral("/bin/") + tool))
            qCInfo(lcPhp).noquote() << *problem;
    }
    return {};
}

void GoRuntime::checkForUpdates(std::function<void()> done) {
    // done may be empty; wrapping it once spares each of the ways out below the test.
    auto finished = [done] {
        if (done) done();
    };
    // finishActivity() therefore has to go back to idle before it calls this, or its check would
    // end here.
    if (activity_ != Activity::idle || updateCheck_.kind == UpdateCheck::Kind::checking) return finished();
    if (installation_.kind != Installation::Kind::installed || !installation_.version) return finished();
    // Only the official archive's toolchain is updated here; a package manager updates its own.
    const QString resolved = QFileInfo(installation_.toolchain.executable()).canonicalFilePath();
    // The path is resolved through links, so a go found as a link in the bin folder counts if it
    // leads into the official folder. A path that does not exist resolves to an empty one.
    if (resolved.isEmpty() || !resolved.startsWith(officialInstallFolder)) return finished();
    setUpdateCheck({UpdateCheck::Kind::checking, {}});
    const QString installed = *installation_.version;
    // Compares with the version copied at the start. A failed lookup only clears the check and
    // sets no failure, since the user may not have asked for it.
    latestRelease([this, installed, finished](ReleaseResult release) {
        if (!release)
            setUpdateCheck({});
        else if (isNewer(release->version, installed))
            setUpdateCheck({UpdateCheck::Kind::available, release->version});
        else
            setUpdateCheck({UpdateCheck::Kind::upToDate, {}});
        finished();
    });
}

// If the address itself was unusable the host is empty, which does not show: such an error is of
// kind system and its text is the detail alone.
void GoRuntime::downloadFailed(const InstallerError& error, std::function<void()> done) {
    setFailure(Failure{kDownloadFailed, error.description(downloadSite().value_or(QUrl()).host())});
    finishActivity(std::move(done));
}

// A second call during a running installation does nothing but run its done at once.
void GoRuntime::install(std::function<void()> done) {
    if (activity_ != Activity::idle) {
        if (done) done();
        return;
    }
    setActivity(installation_.kind == Installation::Kind::installed ? Activity::updating : Activity::installing);
    setFailure(std::nullopt);
    setPhase(QStringLiteral("Looking up the latest version"));
    latestRelease([this, done = std::move(done)](ReleaseResult release) mutable {
        if (!release) return downloadFailed(release.error(), std::move(done));
        setPhase(QStringLiteral("Downloading Go ") + release->version);
        downloadInstaller(*release, [this, release = *release, done = std::move(done)](DownloadResult archive) mutable {
            if (!archive) return downloadFailed(archive.error(), std::move(done));
            // The private folder made for the download; from here on it is this method's to
            // remove.
            const QString folder = QFileInfo(*archive).absolutePath();
            setPhase(QStringLiteral("Installing Go ") + release.version);
            // Unpacked away from the main thread; the result comes back to it.
            platform::dispatch::globalAsync([self = QPointer<GoRuntime>(this), archive = *archive, folder,
                                             installFolder = officialInstallFolder, bin = binFolder, done]() mutable {
                // Gets copies of both folders, so the worker never reads the object's members.
                auto installed = installArchive(archive, installFolder, bin);
                // Removed whether the installation succeeded or not, since the archive is of no
                // further use.
                QDir(folder).removeRecursively();
                platform::dispatch::mainAsync([self, installed, done]() mutable {
                    if (!self) return;
                    // The failure stays visible after finishActivity(), which does not clear it;
                    // the next install() does.
                    if (!installed) self->setFailure(Failure{kInstallFailed, installed.error()});
                    self->finishActivity(std::move(done));
                });
            });
        });
    });
}

// Ends successful and failed runs alike. The order matters: refresh() first, so that the check
// below compares with the version now installed, then idle and a cleared check, because
// checkForUpdates() turns back while either says that work is under way.
void GoRuntime::finishActivity(std::function<void()> done) {
    refresh([this, done = std::move(done)]() mutable {
        setActivity(Activity::idle);
        setPhase(std::nullopt);
        setUpdateCheck({});
        checkForUpdates(std::move(done));
    });
}

}  // namespace plix
