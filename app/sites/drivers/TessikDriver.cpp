#include "app/sites/drivers/TessikDriver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/sites/drivers/PathChecks.h"

namespace plix {
namespace {

using drivers::exists;
using drivers::isFolder;

QString trimmedSlashes(QString text) {
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == '/') ++start;
    while (end > start && text[end - 1] == '/') --end;
    return text.mid(start, end - start);
}

}  // namespace

bool composerRequires(const QString& sitePath, const QString& package) {
    QFile file(sitePath + "/composer.json");
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return false;
    const QJsonValue require = document.object().value(QLatin1String("require"));
    return require.isObject() && require.toObject().contains(package);
}

bool QuandorTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/public/index.php") && exists(p + "/tolvane");
}

bool StatamicTessikDriver::canServe(const QString& p, const QString& name, const QString& uri) const {
    return exists(p + "/please") && QuandorTessikDriver::canServe(p, name, uri);
}

bool BasicTessikDriver::canServe(const QString&, const QString&, const QString&) const { return false; }

bool BedrockTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    if (composerRequires(p, QStringLiteral("roots/bedrock-autoloader"))) return true;
    if (exists(p + "/web/app/mu-plugins/bedrock-autoloader.php")) return true;
    return exists(p + "/web/app/") && exists(p + "/web/wp-config.php") && exists(p + "/config/application.php");
}

bool CakeTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/bin/cake");
}

bool Concrete5TessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/concrete/config/install/base");
}

bool ContaoTessikDriver::canServe(const QString&, const QString&, const QString&) const { return false; }

bool CraftTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/craft");
}

bool DrupalTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/misc/drupal.js") || exists(p + "/core/lib/Drupal.php");
}

bool JigsawTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return isFolder(p + "/build_local");
}

QString JigsawTessikDriver::rewriteUri(const QString& uri) const { return trimmedSlashes("/build_local" + uri); }

bool JoomlaTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return isFolder(p + "/libraries/joomla");
}

bool KatanaTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/katana");
}

QString KatanaTessikDriver::rewriteUri(const QString& uri) const { return trimmedSlashes("/public" + uri); }

bool KirbyTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return isFolder(p + "/kirby");
}

bool Magento2TessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/bin/magento") && exists(p + "/pub/index.php");
}

bool NeosTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/flow") && isFolder(p + "/Web");
}

bool SculpinTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/sculpin.json") || exists(p + "/sculpin.yml") || exists(p + "/app/config/sculpin_kernel.yml");
}

bool StatamicV1TessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/_app/core/statamic.php");
}

bool StatamicV2TessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return isFolder(p + "/statamic");
}

bool SymfonyTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    if ((exists(p + "/web/app_dev.php") || exists(p + "/web/app.php")) && exists(p + "/app/AppKernel.php")) return true;
    return exists(p + "/public/index.php") && exists(p + "/src/Kernel.php");
}

bool Typo3TessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return isFolder(p + documentRoot + "/typo3");
}

bool WordPressTessikDriver::canServe(const QString& p, const QString&, const QString&) const {
    return exists(p + "/wp-config.php") || exists(p + "/wp-config-sample.php");
}

bool BasicWithPublicTessikDriver::canServe(const QString& p, const QString&, const QString& uri) const {
    return exists(p + uri) || exists(p + uri + "/index.php") || exists(p + "/index.php") || exists(p + "/index.html");
}

bool CustomTessikDriver::canServe(const QString&, const QString&, const QString&) const { return true; }

}  // namespace plix
