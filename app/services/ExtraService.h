#pragma once
// The base of every service the user adds from the catalogue: a running Service tied to its stored record, with
// the force stop by executable, first-time set-up, update, outside applications and the client-tool links into
// the application's bin folder.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/services/ExternalApp.h"
#include "app/services/Service.h"
#include "app/services/StoredService.h"

namespace plix {

class ExtraService : public Service {
    Q_OBJECT
public:
    // The name is the record's; pid and internalId are its identifier text. Nothing is started.
    explicit ExtraService(StoredService storedService, QObject* parent = nullptr);

    StoredService storedService;
    QString dashboard;

    virtual bool supportsUpdate() const { return false; }
    // Full paths of the executables whose processes belong to the service.
    virtual QStringList serverBinaries() const { return {}; }
    // Full paths of the command-line clients linkTools makes available.
    virtual QStringList clientTools() const { return {}; }
    // The outside applications that can open the service; the settings offer those installed.
    virtual QList<std::shared_ptr<ExternalApp>> externalApps() const { return {}; }
    // When set and installed, offered alone instead of the list.
    virtual std::shared_ptr<ExternalApp> preferredExternalApp() const { return nullptr; }
    // Kills, as root through the helper, every process of serverBinaries; prints the reply. Sends nothing when
    // the kind names no executable.
    virtual void killServerProcesses();
    virtual void initializeService() {}
    virtual void update() {}
    // Whether the link of at least one client tool exists in the bin folder (a dangling link counts as missing).
    virtual bool areToolsLinked() const;
    virtual void linkTools();
    virtual void unlinkTools();

    // The command killServerProcesses sends: one clause per executable, each path quoted for the shell.
    static QString killCommand(const QStringList& binaries);
    // <base>/bin/<last component of the tool's path>.
    static QString toolLinkPath(const QString& tool);
};

}  // namespace plix
