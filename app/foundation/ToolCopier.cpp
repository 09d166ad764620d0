// Whether a tool carried in the resources replaces the installed copy: by the version it prints, or by date.
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <memory>

#include "app/process/ChildProcessMonitor.h"
#include "app/foundation/PhpVersion.h"
#include "app/foundation/ToolCopier.h"
#include "app/base/ResourceFiles.h"
#include "platform/process/Task.h"

namespace plix {
namespace {

std::optional<timespec> modificationDate(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool sameContents(const QString& a, const QString& b) {
    QFile x(a), y(b);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size()) return false;
    while (!x.atEnd()) {
        QByteArray left = x.read(1 << 16), right = y.read(1 << 16);
        if (left != right || left.isEmpty()) return false;
    }
    return y.atEnd();
}

QString joined(const QString& folder, const QString& name) { return folder.endsWith('/') ? folder + name : folder + "/" + name; }

}  // namespace

bool ToolCopier::isElfExecutable(const QString& path) {
    // Linux runs ELF images; a script or an archive is never started for a version probe.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray magic = file.read(4);
    return magic == QByteArray("\x7f" "ELF", 4);
}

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
        printLine("Failed to execute " + toolName + " for version detection: " + launched.error().message);
        return std::nullopt;
    }
    // Read before waiting, so that a long output cannot block the tool on a full pipe.
    QByteArray bytes = output->readToEnd();
    task->waitUntilExit();
    static const QRegularExpression version(QStringLiteral("\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.]+)?"));
    QRegularExpressionMatch match = version.match(decodeValidUtf8(bytes).value_or(QString()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(0);
}

bool ToolCopier::shouldCopyResource(const QString& name, const std::optional<QString>& extension, const QString& targetName,
                              const QString& targetFolder) {
    auto resource = resourcePath(QString(), extension ? name + "." + *extension : name);
    if (!resource) {
        printLine("Missing resource " + name + " in app, abort copy process");
        return false;
    }
    QString target = joined(targetFolder, targetName);
    if (!QFileInfo::exists(target)) {
        printLine("No existing file for " + targetName + " found, copying " + name + " file");
        return true;
    }
    auto resourceDate = modificationDate(*resource);
    auto targetDate = resourceDate ? modificationDate(target) : std::nullopt;
    if (!resourceDate || !targetDate) {
        printLine("Failed to read file attributes, copying " + name + " file as a fallback");
        return true;
    }
    if (later(*resourceDate, *targetDate)) {
        printLine(name + " in app is newer than " + targetName + " on disk, copying file");
        return true;
    }
    printLine(name + " in app is older or identical than " + targetName + " on disk, skipping copy");
    return false;
}

bool ToolCopier::shouldCopyVersionedTool(const QString& toolName, const QStringList& probeArguments,
                                   const QString& targetFolder) {
    return shouldCopyVersionedTools({{toolName, probeArguments, targetFolder}}).first()();
}

QList<std::function<bool()>> ToolCopier::shouldCopyVersionedTools(const QList<VersionedTool>& tools) {
    // First the probes that the decisions will need (both copies exist and differ): one task per tool, all started
    // at once. Within a tool the installed copy is probed only once the bundled one has given its version.
    using Versions = std::pair<std::optional<QString>, std::optional<QString>>;  // bundled, installed
    struct Pending {
        std::optional<QString> resource;
        QString target;
        bool targetExists = false, same = false;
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
        decisions << [tool = tools[i], p = pending[i]] {
            const QString& toolName = tool.name;
            if (!p->resource) {
                printLine("Missing resource " + toolName + " in app, abort copy process");
                return false;
            }
            if (!p->targetExists) {
                printLine("No existing file for " + toolName + " found, copying " + toolName + " file");
                return true;
            }
            if (p->same) return false;
            const auto& [bundled, installed] = p->versions.get();
            if (!bundled) {
                printLine("Failed to determine bundled " + toolName + " version, falling back to modification date");
                return shouldCopyResource(toolName, std::nullopt, toolName, tool.targetFolder);
            }
            if (!installed) {
                printLine("Failed to determine installed " + toolName + " version, copying bundled " + toolName);
                return true;
            }
            if (isNewerVersion(*bundled, *installed)) {
                printLine(toolName + " " + *bundled + " in app is newer than " + *installed + " on disk, copying file");
                return true;
            }
            printLine(toolName + " " + *installed + " on disk is equal to or newer than " + *bundled + " in app, skipping copy");
            return false;
        };
    }
    return decisions;
}

}  // namespace plix
