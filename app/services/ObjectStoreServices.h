#pragma once
// The S3-compatible object stores MinIO and RustFS, and the framework's broadcasting server Sorvan (a PHP
// application run with an installed PHP), each on 127.0.0.1 at the record's port (each binds one address, so its
// lines and its dashboard name 127.0.0.1), with a web dashboard and, for a secure record, an HTTPS proxy host
// registered through the product's command-line tool.
#include "app/services/ExtraService.h"

namespace plix {

// Registers, in the background, the record's secure host as an HTTPS site forwarding to http://127.0.0.1:<port>
// ("<base>/bin/plix proxy --secure -- <host> <url>"); the tool's output is only printed.
void startSecureProxy(const StoredService& service);

class MinIO : public ExtraService {
    Q_OBJECT
public:
    using ExtraService::ExtraService;
    QStringList serverBinaries() const override;  // <install>/minio-<machine>
    QStringList clientTools() const override { return serverBinaries(); }
    QString serverExecutable() const override;
    // minio server --config-dir <install> --address 127.0.0.1:<port> --console-address 127.0.0.1:<port + 1>
    // <config>, with only HOME, MINIO_ROOT_USER and MINIO_ROOT_PASSWORD in its environment; the dashboard is
    // http://127.0.0.1:<port>.
    std::optional<ServiceCommand> launchCommand() override;
    QStringList givenSecrets() const override;  // the root password
    // The secure proxy when the record is secure.
    SetupResult initializeService() override;
};

class RustFS : public ExtraService {
    Q_OBJECT
public:
    using ExtraService::ExtraService;
    QStringList serverBinaries() const override;  // <install>/rustfs
    QStringList clientTools() const override { return serverBinaries(); }
    QString serverExecutable() const override;
    // The record's port + 1 (9000 + 1 when the port is not a number).
    int consolePort() const;
    // rustfs server --address 127.0.0.1:<port> --console-enable --console-address 127.0.0.1:<console> data, in the
    // configuration folder (whose "data" folder it creates), with only HOME, RUSTFS_ACCESS_KEY and
    // RUSTFS_SECRET_KEY in its environment; the dashboard is http://127.0.0.1:<console>.
    std::optional<ServiceCommand> launchCommand() override;
    QStringList givenSecrets() const override;  // the secret key
    SetupResult initializeService() override;
};

class Sorvan : public ExtraService {
    Q_OBJECT
public:
    using ExtraService::ExtraService;
    bool supportsUpdate() const override { return true; }
    QStringList serverBinaries() const override;  // <install>/tolvane
    // The PHP binary the server runs with (empty when none is installed).
    QString serverExecutable() const override;
    // An installed PHP from 8.2 to 8.5; none after logging the reason.
    std::optional<QString> phpBinary();
    // <php> -d auto_prepend_file= <install>/tolvane sorvan:start --debug --host=127.0.0.1 --port=<port>; links the
    // dashboard site and sets the dashboard to http://sorvan-dashboard.plix.test.
    std::optional<ServiceCommand> launchCommand() override;
    // Serves the install folder as the site sorvan-dashboard.plix.test, in the background.
    void linkDashboardSite();
    // composer update --no-dev --no-ansi --ignore-platform-reqs --working-dir=<install>, logged under
    // "Initializing:"; then the secure proxy when the record is secure.
    SetupResult initializeService() override;
    // The same composer update, logged under "Updating:".
    void update() override;
};

}  // namespace plix
