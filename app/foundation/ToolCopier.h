#pragma once
// The command-line tools carried with the application: which copies to replace, and their installation into <base>/bin.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/base/RequiredFunction.h"

namespace plix {

class ToolCopier {
public:
    // Whether the file starts with the ELF magic number of this system's native executables.
    static bool isElfExecutable(const QString& path);
    // The first "x.y.z" (with an optional "-pre.release") in what the executable prints; never runs a script.
    static std::optional<QString> detectToolVersion(const QString& executable, const QStringList& arguments,
                                                    const QString& toolName);
    // Whether a tool of the resources must replace the copy in targetFolder. Each decision prints its reason
    // (the version decision nothing when both files are identical); nothing is copied here.
    // By modification date: the resource "name" (with its extension) against targetFolder/targetName.
    static bool shouldCopyResource(const QString& name, const std::optional<QString>& extension,
                                   const QString& targetName, const QString& targetFolder);
    // By the version both copies print; by date when the resource's version cannot be read.
    static bool shouldCopyVersionedTool(const QString& toolName, const QStringList& probeArguments,
                                        const QString& targetFolder);
    // The same decisions for several tools, their version probes started at once, here; each decision waits for
    // its probes and prints its reason when it is called, so the log reads as with one call after another.
    struct VersionedTool {
        QString name;
        QStringList probeArguments;
        QString targetFolder;
    };
    static QList<std::function<bool()>> shouldCopyVersionedTools(const QList<VersionedTool>& tools);

    // Installs the command-line tools into <base>/bin and puts that folder on the PATH of the user's shell start-up
    // file. PHP finds Plix's ini files through the bin folder's wrappers, not through the start-up file.
    // prepareSidecarTools (the tool updater's) seeds the sidecar tools into <base>/bin/tools from their archives,
    // moves the flat layout in and switches in a version staged last run; the copy waits for it.
    static void linkBundledBinaries(const RequiredFunction<void()>& prepareSidecarTools);
    // Returns once no copy of the tools is under way (waiting at most 30 s): on a first launch the tools arrive a
    // moment after the tray, and a tool started before that would not be found.
    static void awaitBundledBinaries();
};

}  // namespace plix
