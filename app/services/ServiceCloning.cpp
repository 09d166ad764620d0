// Cloning a stored service: a new record of the same type and version whose data folder starts as a copy of the
// source's, adjusted so that the cloned server does not take the source's identity.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <future>
#include <memory>

#include "app/base/ResourceFiles.h"
#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "platform/dispatch/Dispatch.h"
#include "app/services/Logging.h"

namespace plix {

namespace {

// Both names are relative to the clone's data folder. `config` is never null, since clonedFiles
// gives no value without it; `stale` may be null, and removeStaleClonedFiles checks for that.
struct ClonedFiles {
    const char* config;
    const char* stale;
};

// An unknown type and a kind without a config to rewrite both give no value, so a kind that named
// only a stale file would have nothing deleted either.
std::optional<ClonedFiles> clonedFiles(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    if (!kind || !kind->clonedConfig) return std::nullopt;
    return ClonedFiles{kind->clonedConfig, kind->clonedStale};
}

// Runs the asynchronous step on the main thread and waits until it calls its completion.
void awaitOnMain(const std::function<void(std::function<void()>)>& step) {
    // Blocking the main thread on the future would deadlock, because the step runs there and its
    // completion may depend on events handled there. A nested event loop waits while events go on
    // being delivered.
    if (platform::dispatch::isMainThread()) {
        QEventLoop loop;
        bool done = false;
        step([&] {
            done = true;
            loop.quit();
        });
        // A step may call its completion before it returns. quit() on a loop that does not run yet
        // has no effect, so without the flag exec() would then wait forever.
        if (!done) loop.exec();
        return;
    }
    // The promise is shared because std::function needs copyable captures. The step must call its
    // completion exactly once: a second set_value would throw. What the step captured by reference
    // stays valid, since this thread does not return before the wait ends.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> ended = finished->get_future();
    platform::dispatch::mainAsync([step, finished] { step([finished] { finished->set_value(); }); });
    ended.wait();
}

// Copies the folder with its files, folders and links (links as links); the first failure gives its description.
std::expected<void, QString> copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return std::unexpected(QStringLiteral("%1 could not be created").arg(to));
    // System entries are asked for too, as broken links are listed only with that flag. A folder
    // comes before its contents, so each file finds its target folder made. A source folder that
    // does not exist yields no entries, and the result is an empty copy without an error.
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    const QDir source(from);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(entry.filePath());
        // The link test must come first: isDir and isFile follow links, so a link to a folder
        // would otherwise be made as an empty real folder.
        if (entry.isSymLink()) {
            if (!QFile::link(entry.symLinkTarget(), target))
                return std::unexpected(QStringLiteral("%1 could not be linked").arg(target));
        } else if (entry.isDir()) {
            if (!QDir().mkpath(target)) return std::unexpected(QStringLiteral("%1 could not be created").arg(target));
        } else if (entry.isFile()) {
            // An object rather than the static copy, because its errorString tells why the copy
            // failed. QFile::copy never overwrites, so a target that already exists is a failure.
            QFile file(entry.filePath());
            if (!file.copy(target))
                return std::unexpected(QStringLiteral("%1: %2").arg(entry.filePath(), file.errorString()));
        }
        // A socket a server left behind is no data: the clone's server makes its own.
    }
    return {};
}

}  // namespace

// A type without such a config, a missing file and a text with nothing to replace all count as
// success. An error carries a message that names the file, and it has been logged by then.
std::expected<void, QString> rewriteClonedServiceConfig(const QString& sourceId, const QString& cloneId,
                                                        const QString& sourcePort, const QString& clonePort,
                                                        const QString& type, const QString& cloneFolder) {
    const std::optional<ClonedFiles> files = clonedFiles(type);
    if (!files) return {};
    const QString fileName = QLatin1String(files->config);
    const QString path = cloneFolder + QLatin1Char('/') + fileName;
    if (!QFileInfo::exists(path)) return {};
    const auto failed = [&](const QString& why) -> std::expected<void, QString> {
        const QString message = QStringLiteral("Failed to update %1: %2").arg(fileName, why);
        qCInfo(lcServices).noquote() << message;
        return std::unexpected(message);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return failed(file.errorString());
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The port is replaced between the id's occurrences, so never inside the new id, and only where no digit
    // touches it: 3306 is not rewritten inside 33060 or a path such as /tmp/13306.
    QStringList pieces = text.split(sourceId);
    // An empty source port must not reach the pattern: it would match at every place not touching
    // a digit and insert the clone's port there.
    if (!sourcePort.isEmpty() && sourcePort != clonePort) {
        const QRegularExpression port(QStringLiteral("(?<![0-9])") + QRegularExpression::escape(sourcePort) +
                                      QStringLiteral("(?![0-9])"));
        for (QString& piece : pieces) piece.replace(port, clonePort);
    }
    // Joining puts the clone's id exactly where split took the source's out. A text without the id
    // is one piece, in which only the port can have changed.
    const QString rewritten = pieces.join(cloneId);
    if (rewritten == text) return {};
    QString error;
    if (!replaceFile(path, rewritten.toUtf8(), &error)) return failed(error);
    return {};
}

// A failed deletion is only logged and the cloning goes on, unlike a failed config rewrite, which
// ends it.
void removeStaleClonedFiles(const QString& type, const QString& cloneFolder) {
    const std::optional<ClonedFiles> files = clonedFiles(type);
    if (!files || !files->stale) return;
    const QString path = cloneFolder + QLatin1Char('/') + QLatin1String(files->stale);
    // exists() follows links and is false for a dangling one, so links are tested on their own;
    // remove() then deletes the link itself.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return;
    QFile stale(path);
    if (!stale.remove())
        qCInfo(lcServices).noquote() << QStringLiteral("Failed to delete %1: %2").arg(path, stale.errorString());
}

// The suffix is stripped first, so that clones of clones share one base: cloning "DB (clone 2)"
// starts from "DB", tries "DB (clone)", then "DB (clone 2)", and gives "DB (clone 3)" when both
// are taken. It reads the stored list, so it belongs on the main thread.
QString ServiceViewModel::cloneName(const QString& sourceName) const {
    static const QRegularExpression suffix(QStringLiteral(" \\(clone( \\d+)?\\)$"));
    const QRegularExpressionMatch match = suffix.match(sourceName);
    const QString base = match.hasMatch() ? sourceName.left(match.capturedStart()) : sourceName;
    QSet<QString> names;
    for (const StoredService& record : storedServices_) names.insert(record.name);
    const QString first = base + QStringLiteral(" (clone)");
    if (!names.contains(first)) return first;
    for (int n = 2; n <= 1000; ++n) {
        const QString candidate = QStringLiteral("%1 (clone %2)").arg(base, QString::number(n));
        if (!names.contains(candidate)) return candidate;
    }
    // With a thousand names taken, eight hex digits of a fresh UUID stand in for the number; this
    // name is not compared with the others.
    return QStringLiteral("%1 (clone %2)").arg(base, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
}

// Only a proposal: nothing is reserved, and cloneService gathers the ports in use again before it
// accepts one.
std::optional<std::uint16_t> ServiceViewModel::clonePort(const StoredService& source) const {
    return firstPortAfter(source, portsInUse(std::nullopt, true));
}

std::optional<std::uint16_t> ServiceViewModel::firstPortAfter(const StoredService& source,
                                                              const QSet<std::uint16_t>& used) {
    // A source without a valid port counts as 1023, so the search begins at 1024. For 3306 it
    // begins at 3307 with 62229, the number of ports from there to 65535.
    const std::uint16_t start = portValue(source.port).value_or(1023);
    // 65535 + 1 would wrap to 0 in 16 bits, so the search begins again at 1024, with the 64511
    // ports up to 65534.
    if (start == 65535) return firstFreeLocalPort(1024, 65535 - 1024, used);
    return firstFreeLocalPort(std::uint16_t(start + 1), 65535 - start, used);
}

// The steps run in a fixed order: choose the ports, stop the source, copy, rewrite the config,
// delete the stale file, and only then add the record. No listed service thus ever has a half-made
// folder. The call blocks until the copy is done.
std::expected<StoredService, QString> ServiceViewModel::cloneService(const StoredService& source, const QString& name,
                                                                     const std::optional<QString>& port, bool start) {
    // The list belongs to the main thread: what the checks need is copied there.
    QSet<std::uint16_t> used;
    platform::dispatch::mainSync([&] { used = portsInUse(std::nullopt, true); });
    QString portText;
    if (port) {
        portText = *port;
        const std::optional<std::uint16_t> value = portValue(portText);
        if (!value) return std::unexpected(invalidPortAlert(portText, true).messageText);
        // Two records on one port could never run at once, whether either runs now or not.
        if (used.contains(*value)) return std::unexpected(portInUseAlert(portText).messageText);
    } else {
        const std::optional<std::uint16_t> free = firstPortAfter(source, used);
        if (!free) return std::unexpected(QStringLiteral("No free port is left for the clone of ") + source.name);
        portText = QString::number(*free);
    }

    StoredService clone;
    clone.id = QUuid::createUuid();
    clone.type = source.type;
    clone.name = name;
    clone.port = portText;
    // The clone's own port is passed separately because it is not in `used` yet.
    if (hasPeeringPort(source.type.rawValue)) clone.peeringPort = freePeeringPort(used, portText);
    clone.autoStart = start;
    clone.secure = source.secure.value_or(false);
    clone.version = source.version;
    clone.source = source.source;
    // The default path is derived from the id and the type, so both must be set before this line.
    clone.dataPath = StoredService::defaultDataPath(clone.id, clone.type);

    const QString sourceFolder = source.dataFolder();
    const QString cloneFolder = clone.dataFolder();
    if (QFileInfo::exists(cloneFolder) && !QDir(cloneFolder).removeRecursively())
        return std::unexpected(QStringLiteral("%1 could not be removed before the copy").arg(cloneFolder));

    // A running server's files are copied only once it has stopped: a copy taken while it writes is corrupt.
    bool wasRunning = false;
    // A source that is not running completes at once, which awaitOnMain allows for. `wasRunning`
    // is written on the main thread and read here only after the wait.
    awaitOnMain([&](std::function<void()> stopped) {
        ExtraService* running =
            qobject_cast<ExtraService*>(ServicesManager::shared().firstServiceWithPid(source.idText()));
        if (!running || !running->process->isRunning()) return stopped();
        wasRunning = true;
        running->stopThen(stopped);
    });
    const std::expected<void, QString> copied = copyFolder(sourceFolder, cloneFolder);
    // The source starts again before the copy's result is looked at, so a failed copy does not
    // leave it stopped. It is looked up anew by its id, because it may have left the manager by
    // the time the block runs.
    if (wasRunning) {
        platform::dispatch::mainAsync([id = source.idText()] {
            if (Service* running = ServicesManager::shared().firstServiceWithPid(id)) running->start();
        });
    }
    // A clone that failed leaves no copy behind: no record names it, and it may hold a database's gigabytes.
    if (!copied) {
        const QString message = QStringLiteral("Failed to copy service data from %1 to %2: %3")
                                    .arg(sourceFolder, cloneFolder, copied.error());
        qCInfo(lcServices).noquote() << message;
        QDir(cloneFolder).removeRecursively();
        return std::unexpected(message);
    }
    if (auto rewritten = rewriteClonedServiceConfig(source.idText(), clone.idText(), source.port, clone.port,
                                                    clone.type.rawValue, cloneFolder);
        !rewritten) {
        QDir(cloneFolder).removeRecursively();
        return std::unexpected(rewritten.error());
    }
    removeStaleClonedFiles(clone.type.rawValue, cloneFolder);

    // Waiting here means that the record is in the list and was handed to saveStoredServices
    // before the clone can be started below.
    platform::dispatch::mainSync([&] {
        storedServices_.append(clone);
        emit storedServicesChanged();
        saveStoredServices();
    });
    // This service object exists only to link the tools and is destroyed at once; it is not the
    // one that runs the clone.
    if (std::unique_ptr<ExtraService> tools = clone.makeService()) {
        tools->linkTools();
        tools.reset();
    }
    if (start) {
        // The record is captured by value, since the block may run after this function has
        // returned.
        platform::dispatch::mainAsync([clone] { clone.startUnlessRunning(); });
    }
    return clone;
}

}  // namespace plix
