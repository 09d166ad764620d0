#include "helper/SystemSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include "helper/HelperLog.h"

namespace plix::helper {

namespace {

const QString kSudoersEntry = QStringLiteral("/etc/sudoers.d/plix");
const QString kResolvedDropIn = QStringLiteral("/etc/systemd/resolved.conf.d/plix-test.conf");
const QString kDnsmasqDropIn = QStringLiteral("/etc/NetworkManager/dnsmasq.d/plix-test.conf");

}  // namespace

SystemSetup::SystemSetup(SystemRoot root, ServiceAction serviceAction)
    : root_(std::move(root)), serviceAction_(std::move(serviceAction)) {}

void SystemSetup::run() const {
    removeSudoersEntry();
    ensureResolverConfiguration();
}

void SystemSetup::removeSudoersEntry() const {
    // Left over from an older way of running root commands; a missing file is the normal case.
    QFile::remove(root_.path(kSudoersEntry));
}

ResolverBackend SystemSetup::detectResolver() const { return helper::detectResolver(root_); }

bool SystemSetup::writeIfMissing(const QString& path, const QByteArray& contents) const {
    // An existing file is the user's or an earlier start's: it is never changed.
    if (QFileInfo::exists(path)) return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        helperLog(QStringLiteral("error creating resolver directory: could not create ") + folder);
    QSaveFile file(path);
    // The buffered bytes go out at the flush, whose failure (a full disk) the commit does not look at: committed, a
    // cut-off resolver file would be taken for the user's and never written again.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush() ||
        !file.commit()) {
        helperLog(QStringLiteral("error creating resolver file: ") + file.errorString());
        return false;
    }
    return true;
}

void SystemSetup::ensureResolverConfiguration() const {
    switch (detectResolver()) {
    case ResolverBackend::systemdResolved:
        if (writeIfMissing(root_.path(kResolvedDropIn),
                           QByteArrayLiteral("[Resolve]\nDNS=127.0.0.1\nDomains=~test\n"))) {
            serviceAction_(QStringLiteral("try-restart"), QStringLiteral("systemd-resolved.service"));
        }
        break;
    case ResolverBackend::networkManagerDnsmasq:
        helperLog(QStringLiteral(
            "NetworkManager runs its own dnsmasq, which also claims 127.0.0.1:53; Plix's resolver may not be able "
            "to listen there"));
        if (writeIfMissing(root_.path(kDnsmasqDropIn), QByteArrayLiteral("server=/test/127.0.0.1\n"))) {
            serviceAction_(QStringLiteral("try-reload-or-restart"), QStringLiteral("NetworkManager.service"));
        }
        break;
    case ResolverBackend::plainResolvConf:
        helperLog(
            QStringLiteral("resolver: /etc/resolv.conf has no per-domain routing, so names under test are not sent to "
                           "127.0.0.1; use systemd-resolved or NetworkManager with dnsmasq"));
        break;
    }
}

ServiceAction SystemSetup::systemctl(const SystemRoot& root) {
    const bool systemdRuns = root.isRealRoot() && QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
    return [systemdRuns](const QString& action, const QString& unit) {
        if (!systemdRuns) return;
        int status = QProcess::execute(QStringLiteral("/usr/bin/systemctl"), {action, unit});
        if (status != 0)
            helperLog(QStringLiteral("systemctl %1 %2 failed with status %3").arg(action, unit).arg(status));
    };
}

}  // namespace plix::helper
