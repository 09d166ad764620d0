#include "app/php/RustRuntime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/foundation/ServiceAddress.h"
#include "app/process/Shell.h"
#include "app/php/PhpUpdates.h"
#include "app/php/RustToolchain.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Host.h"
#include "platform/process/Task.h"

namespace plix {
namespace {

const QString kDownloadFailed = QStringLiteral("Plix could not download the Rust installer.");
const QString kStartFailed = QStringLiteral("Plix could not start the Rust installer.");
const QString kInstallFailed = QStringLiteral("Rust could not be installed.");
const QString kRustupStartFailed = QStringLiteral("Plix could not start rustup.");
const QString kUpdateFailed = QStringLiteral("Rust could not be updated.");
// rustup-init is about 20 MB; its checksum file is one line.
constexpr qint64 maximumInstallerSize = 256ll << 20;
constexpr qint64 maximumChecksumSize = 64 << 10;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QStringList nonEmptyLines(const QStringList& lines) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QStringList out;
    for (const QString& line : lines) out << line.split(breaks, Qt::SkipEmptyParts);
    return out;
}

// A private folder of ours in the temporary folder, checked to be a real folder we own that nobody else can
// enter before the installer is written into it.
std::expected<QString, QString> makeInstallerFolder() {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/plix-rustup-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(QStringLiteral("The installer folder could not be created: ") + errnoText());
    struct stat info {};
    if (::lstat(pattern.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        return std::unexpected(QStringLiteral("The installer folder is not private: ") + QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

std::expected<QString, QString> writeInstaller(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + QStringLiteral("/rustup-init");
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(path + QStringLiteral(": ") + errnoText());
    QFile file;
    file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (file.write(bytes) != bytes.size() || !file.flush())
        return std::unexpected(path + QStringLiteral(": ") + file.errorString());
    file.close();
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        return std::unexpected(path + QStringLiteral(": ") + errnoText());
    return path;
}

}  // namespace

const QStringList RustRuntime::installerArguments{QStringLiteral("-y"),           QStringLiteral("--profile"),
                                                  QStringLiteral("minimal"),      QStringLiteral("--default-toolchain"),
                                                  QStringLiteral("stable"),       QStringLiteral("-c"),
                                                  QStringLiteral("rustfmt"),      QStringLiteral("-c"),
                                                  QStringLiteral("clippy"),       QStringLiteral("-c"),
                                                  QStringLiteral("rust-analyzer")};

QString RustRuntime::InstallerError::description(const QString& host) const {
    switch (kind) {
    case Kind::download:
        return host + QStringLiteral(" answered with status ") + QString::number(status) + QLatin1Char('.');
    case Kind::checksumMismatch:
        return QStringLiteral("The downloaded installer does not match its published checksum.");
    case Kind::system: return detail;
    }
    return detail;
}

RustRuntime& RustRuntime::shared() {
    static auto* runtime = new RustRuntime;
    return *runtime;
}

RustRuntime::RustRuntime(QObject* parent) : QObject(parent) {}

void RustRuntime::setInstallation(Installation value) {
    if (installation_ == value) return;
    installation_ = std::move(value);
    emit installationChanged();
}
void RustRuntime::setActivity(Activity value) {
    if (activity_ == value) return;
    activity_ = value;
    emit activityChanged();
}
void RustRuntime::setPhase(std::optional<QString> value) {
    if (phase_ == value) return;
    phase_ = std::move(value);
    emit phaseChanged();
}
void RustRuntime::setUpdateCheck(UpdateCheck value) {
    if (updateCheck_ == value) return;
    updateCheck_ = std::move(value);
    emit updateCheckChanged();
}
void RustRuntime::setFailure(std::optional<Failure> value) {
    if (failure_ == value) return;
    failure_ = std::move(value);
    emit failureChanged();
}
void RustRuntime::setHasBuildTools(bool value) {
    if (hasBuildTools_ == value) return;
    hasBuildTools_ = value;
    emit hasBuildToolsChanged();
}

void RustRuntime::run(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra,
                      LineHandler onLine, CommandDone done) {
    auto task = platform::Task::create();
    task->launchPath = program;
    task->arguments = arguments;
    QMap<QString, QString> environment = processEnvironmentDictionary();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) environment.insert(it.key(), it.value());
    task->environment = environment;
    task->currentDirectory = QDir::homePath();
    task->standardInput = platform::NullDevice{};
    auto deliver = [done = std::move(done)](std::expected<CommandResult, QString> result) {
        platform::dispatch::mainAsync([done, result] { done(result); });
    };
    auto pipe = platform::Pipe::create();
    if (!pipe) return deliver(std::unexpected(errnoText()));
    task->standardOutput = pipe;
    task->standardError = pipe;
    if (auto launched = task->launch(); !launched) return deliver(std::unexpected(launched.error().message));
    // Each command has a thread of its own: an installer runs for minutes and must not hold up a check.
    std::thread([task, pipe, onLine = std::move(onLine), deliver] {
        CommandResult result;
        QByteArray pending;
        char buffer[16384];
        auto line = [&](QByteArray bytes) {
            if (bytes.endsWith('\r')) bytes.chop(1);
            const QString text = QString::fromUtf8(bytes);
            result.lines << text;
            if (onLine) onLine(text);
        };
        for (;;) {
            const ssize_t got = ::read(pipe->readFd(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(buffer, got);
            for (qsizetype at; (at = pending.indexOf('\n')) >= 0;) {
                line(pending.left(at));
                pending.remove(0, at + 1);
            }
        }
        if (!pending.isEmpty()) line(pending);
        task->waitUntilExit();
        result.status = task->terminationReason() == platform::TerminationReason::uncaughtSignal
                            ? 128 + task->terminationStatus()
                            : task->terminationStatus();
        deliver(result);
    }).detach();
}

std::optional<QString> RustRuntime::parseRustcVersion(const QStringList& lines) {
    for (const QString& line : nonEmptyLines(lines)) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() >= 2 && words[0] == QLatin1String("rustc") && words[1].at(0).isDigit()) return words[1];
    }
    return std::nullopt;
}

RustRuntime::UpdateCheck RustRuntime::parseCheckOutput(const QStringList& lines) {
    for (const QString& line : nonEmptyLines(lines)) {
        if (!line.startsWith(QLatin1String("stable-"))) continue;
        if (const qsizetype arrow = line.indexOf(QLatin1String("->")); arrow >= 0) {
            const QStringList words = line.mid(arrow + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!words.isEmpty() && words[0].at(0).isDigit()) return {UpdateCheck::Kind::available, words[0]};
        }
        if (line.toLower().contains(QLatin1String("up to date"))) return {UpdateCheck::Kind::upToDate, {}};
    }
    return {};
}

std::optional<QString> RustRuntime::phaseForLine(const QString& line) {
    if (!line.startsWith(QLatin1String("info: "))) return std::nullopt;
    const QString rest = line.mid(6);
    if (rest.startsWith(QLatin1String("syncing channel updates")))
        return QStringLiteral("Looking up the latest version");
    if (rest.startsWith(QLatin1String("removing previous version")))
        return QStringLiteral("Removing the previous version");
    if (rest.startsWith(QLatin1String("downloading"))) return QStringLiteral("Downloading and installing Rust");
    return std::nullopt;
}

bool RustRuntime::checksumMatches(const QByteArray& installer, const QByteArray& checksumFile) {
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}\\z"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList pieces = QString::fromUtf8(checksumFile).split(space, Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !hex.match(pieces.first()).hasMatch()) return false;
    return pieces.first().toLower() ==
           QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex());
}

std::expected<QUrl, QString> RustRuntime::downloadHost() const {
    const auto stored = platform::UserDefaults::standard().string(downloadHostDefaultsKey);
    return checkedServiceAddress(
        stored && !stored->trimmed().isEmpty() ? *stored : QStringLiteral("https://static.rust-lang.org"));
}

void RustRuntime::refresh(std::function<void()> done) {
    QMap<QString, QString> environment = processEnvironmentDictionary();
    const auto toolchain = RustToolchain::find(QDir::homePath(), environment, extraCandidates);
    QPointer<RustRuntime> self(this);
    // The C compiler rustc links with; a missing one is named to the user, nothing installs it here.
    auto checkBuildTools = [self, done = std::move(done)] {
        const QString cc = QStandardPaths::findExecutable(QStringLiteral("cc"));
        if (cc.isEmpty()) {
            if (self) self->setHasBuildTools(false);
            if (done) done();
            return;
        }
        run(cc, {QStringLiteral("--version")}, {}, {}, [self, done](std::expected<CommandResult, QString> result) {
            if (self) self->setHasBuildTools(result && result->status == 0);
            if (done) done();
        });
    };
    if (!toolchain) {
        setInstallation(Installation::missing());
        setUpdateCheck({});
        return checkBuildTools();
    }
    run(toolchain->cargoDirectory + QStringLiteral("/rustc"), {QStringLiteral("--version")},
        {{QStringLiteral("RUSTUP_AUTO_INSTALL"), QStringLiteral("0")}}, {},
        [self, toolchain = *toolchain, checkBuildTools](std::expected<CommandResult, QString> result) {
            if (!self) return;
            const auto version = result ? parseRustcVersion(result->lines) : std::nullopt;
            if (!toolchain.rustupPath || version) {
                self->setInstallation(Installation::installed(toolchain.cargoDirectory, toolchain.rustupPath, version));
                if (self->updateCheck_.kind == UpdateCheck::Kind::available && self->updateCheck_.version == version)
                    self->setUpdateCheck({UpdateCheck::Kind::upToDate, {}});
            } else {
                // rustup without a default toolchain yet.
                self->setInstallation(Installation::missing());
                self->setUpdateCheck({});
            }
            checkBuildTools();
        });
}

void RustRuntime::checkForUpdates(std::function<void()> done) {
    if (activity_ != Activity::idle || updateCheck_.kind == UpdateCheck::Kind::checking ||
        installation_.kind != Installation::Kind::installed || !installation_.rustup) {
        if (done) done();
        return;
    }
    setUpdateCheck({UpdateCheck::Kind::checking, {}});
    QPointer<RustRuntime> self(this);
    run(*installation_.rustup, {QStringLiteral("check")}, {}, {},
        [self, done = std::move(done)](std::expected<CommandResult, QString> result) {
            if (self) self->setUpdateCheck(result ? parseCheckOutput(result->lines) : UpdateCheck{});
            if (done) done();
        });
}

void RustRuntime::begin(Activity activity, const QString& phase) {
    setActivity(activity);
    setPhase(phase);
    setFailure(std::nullopt);
}

void RustRuntime::finish(std::function<void()> done) {
    refresh([this, done = std::move(done)]() mutable {
        setActivity(Activity::idle);
        setPhase(std::nullopt);
        setUpdateCheck({});
        checkForUpdates(std::move(done));
    });
}

void RustRuntime::runStep(const QString& program, const QStringList& arguments, const QString& failureMessage,
                          const QString& startFailureMessage, std::function<void()> then) {
    QPointer<RustRuntime> self(this);
    auto onLine = [self](const QString& line) {
        const auto phase = phaseForLine(line);
        if (!phase) return;
        // A phase that arrives after the operation finished is dropped.
        platform::dispatch::mainAsync([self, phase] {
            if (self && self->activity_ != Activity::idle) self->setPhase(phase);
        });
    };
    run(program, arguments, {}, onLine,
        [self, failureMessage, startFailureMessage,
         then = std::move(then)](std::expected<CommandResult, QString> result) {
            if (!self) return;
            if (!result)
                self->setFailure(Failure{startFailureMessage, result.error()});
            else if (result->status != 0)
                self->setFailure(Failure{failureMessage, result->lines.join(QLatin1Char('\n'))});
            then();
        });
}

void RustRuntime::downloadFailed(const InstallerError& error, std::function<void()> done) {
    setFailure(Failure{kDownloadFailed, error.description(downloadHost().value_or(QUrl()).host())});
    finish(std::move(done));
}

void RustRuntime::install(std::function<void()> done) {
    if (activity_ != Activity::idle) {
        if (done) done();
        return;
    }
    begin(Activity::installing, QStringLiteral("Downloading the installer"));
    const auto host = downloadHost();
    if (!host) return downloadFailed({InstallerError::Kind::system, 0, host.error()}, std::move(done));
    QUrl url = *host;
    url.setPath(host->path() + QStringLiteral("/rustup/dist/") +
                QString::fromStdString(platform::host::rustTargetTriple()) + QStringLiteral("/rustup-init"));
    QUrl checksumUrl = url;
    checksumUrl.setPath(url.path() + QStringLiteral(".sha256"));

    // Both downloads at once; the first failure cancels the other, the install goes on once both are in.
    struct Pair {
        std::optional<Downloaded> installer, checksum;
        QList<QPointer<QNetworkReply>> replies;
        bool reported = false;
    };
    auto pair = std::make_shared<Pair>();
    QPointer<RustRuntime> self(this);
    auto settle = [self, pair, done = std::move(done)]() mutable {
        if (pair->reported || !self) return;
        const bool failed = (pair->installer && !*pair->installer) || (pair->checksum && !*pair->checksum);
        if (!failed && !(pair->installer && pair->checksum)) return;
        pair->reported = true;
        for (const auto& reply : pair->replies)
            if (reply && !reply->isFinished()) reply->abort();
        if (pair->installer && !*pair->installer)
            return self->downloadFailed(pair->installer->error(), std::move(done));
        if (!*pair->checksum) return self->downloadFailed(pair->checksum->error(), std::move(done));
        if (!checksumMatches(**pair->installer, **pair->checksum))
            return self->downloadFailed({InstallerError::Kind::checksumMismatch, 0, {}}, std::move(done));
        const auto folder = makeInstallerFolder();
        if (!folder) return self->downloadFailed({InstallerError::Kind::system, 0, folder.error()}, std::move(done));
        const auto installer = writeInstaller(*folder, **pair->installer);
        auto removeFolder = [folder = *folder] { QDir(folder).removeRecursively(); };
        if (!installer) {
            removeFolder();
            return self->downloadFailed({InstallerError::Kind::system, 0, installer.error()}, std::move(done));
        }
        self->runStep(*installer, installerArguments, kInstallFailed, kStartFailed,
                      [self, removeFolder, done = std::move(done)]() mutable {
                          removeFolder();
                          if (self) self->finish(std::move(done));
                      });
    };
    auto fetch = [this, pair, settle](const QUrl& address, qint64 limit,
                                      std::optional<Downloaded> Pair::*slot) mutable {
        QNetworkRequest request(address);
        request.setTransferTimeout(120000);
        QNetworkReply* reply = phpNetwork().get(request);
        pair->replies << reply;
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
            if (received > limit) reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [reply, pair, slot, limit, settle]() mutable {
            reply->deleteLater();
            if (pair->reported) return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || status.toInt() != 200)
                pair.get()->*slot = std::unexpected(
                    InstallerError{InstallerError::Kind::download, status.isValid() ? status.toInt() : 0, {}});
            else if (reply->error() != QNetworkReply::NoError)
                pair.get()->*slot =
                    std::unexpected(InstallerError{InstallerError::Kind::system, 0, reply->errorString()});
            else
                pair.get()->*slot = Downloaded(reply->read(limit));
            settle();
        });
    };
    fetch(url, maximumInstallerSize, &Pair::installer);
    fetch(checksumUrl, maximumChecksumSize, &Pair::checksum);
}

void RustRuntime::update(std::function<void()> done) {
    if (activity_ != Activity::idle || installation_.kind != Installation::Kind::installed || !installation_.rustup) {
        if (done) done();
        return;
    }
    begin(Activity::updating, QStringLiteral("Looking up the latest version"));
    runStep(*installation_.rustup, {QStringLiteral("update"), QStringLiteral("stable")}, kUpdateFailed,
            kRustupStartFailed, [this, done = std::move(done)]() mutable { finish(std::move(done)); });
}

}  // namespace plix
