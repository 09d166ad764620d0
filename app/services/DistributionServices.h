#pragma once
// The second source of service builds: the server programs installed from the distribution's packages (MariaDB,
// PostgreSQL, Redis at their Debian paths, below the system root), offered as available builds of their type at
// their installed version. Installing one links its programs into the version folder instead of downloading.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

#include "helper/messages/SystemRoot.h"

namespace plix {

class AvailableService;

struct DistributionBuild {
    QString type;
    QString label;
    QStringList categories;
    QString version;
    QString defaultPort;
    // Path relative to the version folder, and the installed program (or folder) it links to.
    QList<std::pair<QString, QString>> links;
};

// The builds installed now below the system root, with the version each server reports. Runs the servers'
// "--version": call it off the main thread, with the root read before on the caller's (the environment is no
// thread's to read while another may change it).
QList<DistributionBuild> findDistributionBuilds(const helper::SystemRoot& root);

// The catalogue entry of a build ("source" is "distribution:" and the type).
AvailableService* makeAvailableService(const DistributionBuild& build, QObject* parent = nullptr);

}  // namespace plix
