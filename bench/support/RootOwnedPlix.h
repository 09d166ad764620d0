#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <string>

#include <unistd.h>

#include "tests/support/RootOwnedCopy.h"

namespace plixbench {

// A build's application, its installer, the helper, the web views and the service units copied to a root-owned
// folder, as the helper trusts only such executables; the copy's Plix.
inline QString rootOwnedPlix(const QString& build) {
    const std::string place = "build-" + std::to_string(::getpid());
    for (const char* name : {"Plix", "plix-helper-installer", "de.tarvimox.plix.helper"})
        plix::testing::rootOwnedCopy((build + "/bin/" + name).toStdString(), place + "/bin/" + name);
    const QString webViews = build + QStringLiteral("/lib/plix/plix-webviews.so");
    if (QFileInfo::exists(webViews))
        plix::testing::rootOwnedCopy(webViews.toStdString(), place + "/lib/plix/plix-webviews.so");
    const QDir units(build + QStringLiteral("/share/plix/systemd"));
    for (const QString& unit : units.entryList(QDir::Files))
        plix::testing::rootOwnedCopy(units.filePath(unit).toStdString(),
                                     place + "/share/plix/systemd/" + unit.toStdString());
    return QString::fromStdString(plix::testing::rootOwnedFolder() + "/" + place + "/bin/Plix");
}

}  // namespace plixbench
