// Whether a tool carried in the resources replaces the installed copy: by the version it prints, or by date.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "app/process/ChildProcessMonitor.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/process/ShellStartup.h"
#include "app/foundation/ToolCopier.h"
#include "app/base/ResourceFiles.h"
#include "platform/process/Task.h"
#include "app/foundation/Logging.h"

namespace plix {
namespace {

// Keeps the nanoseconds, since later() decides on them within one second. stat follows symbolic
// links, so a linked tool answers with the date of the file it points to.
std::optional<timespec> modificationDate(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

// Strictly later: equal times give false, so a copy with the resource's own date is left alone.
// 100 s 5 ns is later than 100 s 3 ns; once the seconds differ, the nanoseconds do not count.
bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A file that cannot be opened counts as different, which leads the caller on to the version
// probes and not to a silent skip.
bool sameContents(const QString& a, const QString& b) {
    QFile x(a), y(b);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size()) return false;
    while (!x.atEnd()) {
        QByteArray left = x.read(1 << 16), right = y.read(1 << 16);
        // Inside the loop x has not reached its end, so an empty block means a failed read.
        // Without that test two failing reads would compare equal and the loop might not end.
        if (left != right || left.isEmpty()) return false;
    }
    return y.atEnd();
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

}  // namespace

bool ToolCopier::isElfExecutable(const QString& path) {
    // Linux runs ELF images; a script or an archive is never started for a version probe.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray magic = file.read(4);
    // The literal is in two parts because a hexadecimal escape takes in all hex digits that
    // follow: in one piece, the E of ELF would be read as part of the escape.
    return magic == QByteArray(
                        "\x7f"
                        "ELF",
                        4);
}

// The result is empty when the file is no ELF image, when the launch fails and when the output
// holds no version; callers cannot tell these apart.
std::optional<QString> ToolCopier::detectToolVersion(const QString& executable, const QStringList& arguments,
                                                     const QString& toolName) {
    if (!isElfExecutable(executable)) return std::nullopt;
    auto task = platform::Task::create();
    task->launchPath = executable;
    task->arguments = arguments;
    auto output = platform::Pipe::create();
    task->standardOutput = output;
    // Error output is not looked at; the null device also keeps a talkative tool from filling a pipe and hanging.
    task->standardError = platform::NullDevice{};
    ChildProcessMonitor::track(task, toolName);
    if (auto launched = task->launch(); !launched) {
        qCInfo(lcFoundation).noquote() << "Failed to execute " + toolName +
                                              " for version detection: " + launched.error().message;
        return std::nullopt;
    }
    // Read before waiting, so that a long output cannot block the tool on a full pipe.
    QByteArray bytes = output->readToEnd();
    task->waitUntilExit();
    // The first match in the output wins: "tool 2.7.1-beta.2 (8.3.0)" gives 2.7.1-beta.2, while
    // "2.7" alone gives nothing because three numbers are needed.
    static const QRegularExpression version(QStringLiteral("\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.]+)?"));
    // Output that is not valid UTF-8 becomes an empty text here, which matches nothing and so ends
    // as an unknown version.
    QRegularExpressionMatch match = version.match(decodeValidUtf8(bytes).value_or(QString()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0);
}

// Only a missing resource, or a target at least as new as the resource, gives false; an unreadable
// date gives true. The extension belongs to the resource alone: plix-mcp with phar looks up
// plix-mcp.phar, while targetName is used as given.
bool ToolCopier::shouldCopyResource(const QString& name, const std::optional<QString>& extension,
                                    const QString& targetName, const QString& targetFolder) {
    auto resource = resourcePath(QString(), extension ? name + "." + *extension : name);
    if (!resource) {
        qCInfo(lcFoundation).noquote() << "Missing resource " + name + " in app, abort copy process";
        return false;
    }
    QString target = joined(targetFolder, targetName);
    if (!QFileInfo::exists(target)) {
        qCInfo(lcFoundation).noquote() << "No existing file for " + targetName + " found, copying " + name + " file";
        return true;
    }
    auto resourceDate = modificationDate(*resource);
    auto targetDate = resourceDate ? modificationDate(target) : std::nullopt;
    if (!resourceDate || !targetDate) {
        qCInfo(lcFoundation).noquote() << "Failed to read file attributes, copying " + name + " file as a fallback";
        return true;
    }
    if (later(*resourceDate, *targetDate)) {
        qCInfo(lcFoundation).noquote() << name + " in app is newer than " + targetName + " on disk, copying file";
        return true;
    }
    qCInfo(lcFoundation).noquote() << name + " in app is older or identical than " + targetName +
                                          " on disk, skipping copy";
    return false;
}

bool ToolCopier::shouldCopyVersionedTool(const QString& toolName, const QStringList& probeArguments,
                                         const QString& targetFolder) {
    return shouldCopyVersionedTools({{toolName, probeArguments, targetFolder}}).first()();
}

// Which copies exist and whether they are equal is settled here, before the returned functions
// run. A decision called later does not look again, except that the fallback to dates reads the
// files anew. The result has one function per tool, in the order of the list.
QList<std::function<bool()>> ToolCopier::shouldCopyVersionedTools(const QList<VersionedTool>& tools) {
    // First the probes that the decisions will need (both copies exist and differ): one task per tool, all started
    // at once. Within a tool the installed copy is probed only once the bundled one has given its version.
    using Versions = std::pair<std::optional<QString>, std::optional<QString>>;  // bundled, installed
    struct Pending {
        std::optional<QString> resource;
        QString target;
        bool targetExists = false, same = false;
        // Valid only when both copies exist and differ, so a decision must rule out the other
        // cases before it calls get(). It is shared because the record is const by then and a
        // decision may be called more than once.
        std::shared_future<Versions> versions;
    };
    QList<std::shared_ptr<const Pending>> pending;
    for (const VersionedTool& tool : tools) {
        Pending p;
        p.resource = resourcePath(QString(), tool.name);
        p.target = joined(tool.targetFolder, tool.name);
        p.targetExists = QFileInfo::exists(p.target);
        if (p.resource && p.targetExists) {
            p.same = sameContents(*p.resource, p.target);
            if (!p.same) {
                // The task captures copies, as p is moved into its record and the caller's list
                // may be gone while the probe still runs. The launch policy forces a start now;
                // the default one could put the probe off until get(). Dropping the last copy of
                // the future waits for the task to end.
                p.versions = std::async(std::launch::async, [resource = *p.resource, target = p.target, tool] {
                                 Versions versions{detectToolVersion(resource, tool.probeArguments, tool.name), {}};
                                 if (versions.first)
                                     versions.second = detectToolVersion(target, tool.probeArguments, tool.name);
                                 return versions;
                             }).share();
            }
        }
        pending << std::make_shared<const Pending>(std::move(p));
    }

    QList<std::function<bool()>> decisions;
    for (qsizetype i = 0; i < tools.size(); ++i) {
        // The tool is copied as well: linkBundledBinaries passes a temporary list, which is gone
        // before the decisions are called.
        decisions << [tool = tools[i], p = pending[i]] {
            const QString& toolName = tool.name;
            if (!p->resource) {
                qCInfo(lcFoundation).noquote() << "Missing resource " + toolName + " in app, abort copy process";
                return false;
            }
            if (!p->targetExists) {
                qCInfo(lcFoundation).noquote()
                    << "No existing file for " + toolName + " found, copying " + toolName + " file";
                return true;
            }
            if (p->same) return false;
            const auto& [bundled, installed] = p->versions.get();
            // A bundled script ends up here, since only ELF images are probed.
            if (!bundled) {
                qCInfo(lcFoundation).noquote()
                    << "Failed to determine bundled " + toolName + " version, falling back to modification date";
                return shouldCopyResource(toolName, std::nullopt, toolName, tool.targetFolder);
            }
            // The bundled version is known at this point, so an installed file that gives none,
            // such as a script of the same name, is replaced.
            if (!installed) {
                qCInfo(lcFoundation).noquote()
                    << "Failed to determine installed " + toolName + " version, copying bundled " + toolName;
                return true;
            }
            if (isNewerVersion(*bundled, *installed)) {
                qCInfo(lcFoundation).noquote()
                    << toolName + " " + *bundled + " in app is newer than " + *installed + " on disk, copying file";
                return true;
            }
            qCInfo(lcFoundation).noquote() << toolName + " " + *installed + " on disk is equal to or newer than " +
                                                  *bundled + " in app, skipping copy";
            return false;
        };
    }
    return decisions;
}

namespace {

// Tools of the table that this build does not ship: without their resource the row is passed over quietly.
// A missing tool that the build does ship (plix, plix-mcp, quandor, ravlin, the mail companion, composer) is reported.
bool notShippedYet(const QString& resourceFile) {
    static const QStringList files = {QStringLiteral("plix.phar"), QStringLiteral("find-usable-php.php"),
                                      QStringLiteral("vexdo"),     QStringLiteral("plix-mcp.phar"),
                                      QStringLiteral("ostrel"),    QStringLiteral("quillbraxen.php")};
    return files.contains(resourceFile);
}

// Both parts are needed: a listed tool whose resource is present is installed like the others, and
// an unlisted one that is missing still reaches the log.
bool quietlyAbsent(const QString& folder, const QString& resourceFile) {
    return notShippedYet(resourceFile) && !resourcePath(folder, resourceFile);
}

// targetName names both the resource file and the installed file; name appears only in the log.
void installAlways(const QString& name, const QString& folder, const QString& targetName, const QString& target) {
    if (quietlyAbsent(folder, targetName)) return;
    if (auto resource = resourcePath(folder, targetName)) {
        Filesystem::copyExecutable(*resource, targetName, target);
    } else {
        qCInfo(lcFoundation).noquote() << QStringLiteral("Failed to find the '") + name +
                                              QStringLiteral("' file in the bundle.");
    }
}

void installDecided(bool decision, const QString& name, const QString& targetName, const QString& target) {
    if (decision) installAlways(name, QString(), targetName, target);
}

// How many copies of the tools are under way.
struct ToolCopies {
    std::mutex lock;
    std::condition_variable settled;
    int running = 0;
};

ToolCopies& toolCopies() {
    static ToolCopies copies;
    return copies;
}

}  // namespace

void ToolCopier::awaitBundledBinaries() {
    ToolCopies& copies = toolCopies();
    std::unique_lock lock(copies.lock);
    // The predicate is checked before the first wait, so an idle count returns at once. The result
    // is dropped: after 30 s the caller goes on just as if the copies had finished.
    copies.settled.wait_for(lock, std::chrono::seconds(30), [&] { return copies.running == 0; });
}

void ToolCopier::linkBundledBinaries(const RequiredFunction<void()>& prepareSidecarTools) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    ToolCopies& copies = toolCopies();
    {
        std::lock_guard lock(copies.lock);
        // Raised before the first copy, so that a waiter does not pass while the tools are still
        // being replaced.
        ++copies.running;
    }
    // Lowers the count on the way out, an exception included; otherwise a waiter would sit out its
    // full 30 s. The inner block frees the lock before the notification, so that woken threads
    // need not queue for it.
    struct Settle {
        ToolCopies& copies;
        ~Settle() {
            {
                std::lock_guard lock(copies.lock);
                --copies.running;
            }
            copies.settled.notify_all();
        }
    };
    // Held in an optional so that the count can be lowered before the function ends.
    std::optional<Settle> settle(std::in_place, copies);
    installAlways(QStringLiteral("plix"), QString(), QStringLiteral("plix"), bin);
    installAlways(QStringLiteral("plix"), QString(), QStringLiteral("plix.phar"), bin);
    // The MCP server that the agents' "plix" entry starts (plix mcp:install).
    installAlways(QStringLiteral("plix-mcp"), QString(), QStringLiteral("plix-mcp"), bin);
    installAlways(QStringLiteral("find-usable-php"), QString(), QStringLiteral("find-usable-php.php"), bin);
    // The versioned tools are probed at once (each probe starts a program); decisions and copies keep their
    // order.
    const QList<std::function<bool()>> versioned = shouldCopyVersionedTools({
        {QStringLiteral("quandor"), {QStringLiteral("--version")}, bin},
        {QStringLiteral("ravlin"), {QStringLiteral("--version"), QStringLiteral("--no-ansi")}, bin},
    });
    // The indexes follow the order of the list above. The copy of quandor is finished before the
    // decision on ravlin is asked for, so the log lines of each tool stay together.
    installDecided(versioned[0](), QStringLiteral("quandor"), QStringLiteral("quandor"), bin);
    installDecided(versioned[1](), QStringLiteral("ravlin"), QStringLiteral("ravlin"), bin);
    installDecided(shouldCopyResource(QStringLiteral("composer"), std::nullopt, QStringLiteral("composer"), bin),
                   QStringLiteral("composer"), QStringLiteral("composer"), bin);
    // The absence is tested before the decision, because shouldCopyResource would log the missing
    // resource.
    if (!quietlyAbsent(QString(), QStringLiteral("vexdo")))
        installDecided(shouldCopyResource(QStringLiteral("vexdo"), std::nullopt, QStringLiteral("vexdo"), bin),
                       QStringLiteral("vexdo"), QStringLiteral("vexdo"), bin);
    if (!quietlyAbsent(QString(), QStringLiteral("plix-mcp.phar")))
        installDecided(shouldCopyResource(QStringLiteral("plix-mcp"), QStringLiteral("phar"),
                                          QStringLiteral("plix-mcp.phar"), bin),
                       QStringLiteral("plix-mcp"), QStringLiteral("plix-mcp.phar"), bin);
    // The sidecar tools (the coding agent, the devtools helper, the mail server) live in versioned folders under
    // bin/tools, seeded from their signed archives.
    prepareSidecarTools();
    installAlways(QStringLiteral("ostrel"), QString(), QStringLiteral("ostrel"), bin);
    installAlways(QStringLiteral("quillbraxen"), QStringLiteral("scripts"), QStringLiteral("quillbraxen.php"),
                  bin + QStringLiteral("scripts"));
    settle.reset();  // the tools are in place; the shell start-up file is not theirs
    ShellStartup::addBinFolderToPath();
}

}  // namespace plix
