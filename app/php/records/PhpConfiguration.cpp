// PHP configuration per version: FPM pools, Xdebug ini, php.ini, the certificate bundle, and the lookup of an
// installed PHP binary within a version range.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <locale.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "helper/messages/SystemRoot.h"
#include "app/php/records/Logging.h"

namespace plix {
namespace {

QString digitsOf(const QString& version) { return QString(version).remove('.'); }

QString baseFolder(std::initializer_list<QString> names) {
    QString path = Paths::shared().baseDir;
    for (const auto& n : names) path = Paths::ensuredFolder(n, path);
    return path;
}

// The machine name the bundled binaries carry in their file names ("x86_64", "aarch64").
QString hostArchitecture() {
    utsname u{};
    if (uname(&u) != 0) return QStringLiteral("x86_64");
    return QString::fromLatin1(u.machine);
}

// Where the application's own Xdebug build for that PHP version lies, when it ships one.
QString bundledXdebugPath(const QString& version) {
    return Paths::resourcesDir() + "/xdebug/xdebug-" + digitsOf(version) + "-" + hostArchitecture() + ".so";
}

// Reads the template, fills in the values and creates the target unless it exists. Failures are printed.
void writeFromTemplate(const QString& folder, const QString& name, const QString& missingLine, const QString& folderOut,
                       const QString& fileName, std::initializer_list<std::pair<const char*, QString>> substitutions) {
    auto resource = resourcePath(folder, name);
    if (!resource) {
        qCInfo(lcPhpRecords).noquote() << missingLine;
        return;
    }
    auto text = readTextRepairing(*resource);
    if (!text) {
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Failed to read the %1 file in the bundle.").arg(name);
        return;
    }
    for (const auto& [placeholder, value] : substitutions) text->replace(QLatin1String(placeholder), value);
    QString error;
    if (createFileUnlessExists(folderOut + fileName, text->toUtf8(), &error) == CreateResult::failed)
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Failed to write %1: %2").arg(folderOut + fileName, error);
}

// Appends every file of the folder with the extension, each under its heading; an unreadable file ends the loop.
void appendCertificates(QString& bundle, const QString& folder, const QString& extension, const QString& heading) {
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != extension) continue;
        auto text = readValidUtf8(entry.filePath());
        if (!text) return;
        QString name = entry.fileName().chopped(extension.size() + 1);
        bundle += "\n\n" + heading + name + "\n" + QString(34, '=') + "\n" + *text;
    }
}

// Like the platform's Double(text): the whole text is a number, with no leading white space.
std::optional<double> parseVersionNumber(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes[0]))) return std::nullopt;
    // The C locale: the application's own locale may use a decimal comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

// FPM started as the user ignores a pool's "user" line and says so at every start; as root it needs one.
QString fpmUserLine() {
    return ::geteuid() == 0 ? QStringLiteral("user = ") + Paths::shared().userName
                            : QStringLiteral("; No \"user\" line: the pool runs as the user who starts it.");
}

}  // namespace

void PhpConfiguration::writeFpmConfig(const QString& version) {
    writeFromTemplate(QStringLiteral("config/fpm"), QStringLiteral("phpfpm-tessik.conf"),
                      QStringLiteral("Failed to find the phpfpm-tessik.conf file in the bundle."),
                      baseFolder({"config", "fpm"}), version + "-fpm.conf",
                      {{"PLIX_PATH", Paths::shared().baseDir},
                       {"PLIX_USER_LINE", fpmUserLine()},
                       {"PLIX_USERNAME", Paths::shared().userName},
                       {"plix.sock", "plix" + digitsOf(version) + ".sock"}});
}

void PhpConfiguration::writeDebugFpmConfig(const QString& version) {
    writeFromTemplate(QStringLiteral("config/fpm"), QStringLiteral("phpfpm-debug-tessik.conf"),
                      QStringLiteral("Failed to find the phpfpm-debug-tessik.conf file in the bundle."),
                      baseFolder({"config", "fpm"}), version + "-fpm-debug.conf",
                      {{"PLIX_PATH", Paths::shared().baseDir},
                       {"PLIX_USER_LINE", fpmUserLine()},
                       {"PLIX_USERNAME", Paths::shared().userName},
                       {"plix-debug.sock", "plix-debug" + digitsOf(version) + ".sock"}});
}

std::optional<QString> PhpConfiguration::xdebugExtensionPath(const QString& version) {
    const QString bundled = bundledXdebugPath(version);
    if (QFileInfo(bundled).isFile()) return bundled;
    // The distribution's build (php<version>-xdebug) lies in the extension folder of the distribution's PHP.
    const QString php = helper::SystemRoot::fromEnvironment().path(QStringLiteral("/usr/bin/php") + version);
    if (!QFileInfo(php).isExecutable()) return std::nullopt;
    const ProgramRun run = runProgramToEnd(
        php, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("echo PHP_EXTENSION_DIR;")}, QDir::rootPath());
    const QString folder = run.output.trimmed();
    if (!run.succeeded() || !folder.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QString distribution = helper::SystemRoot::fromEnvironment().path(folder + QStringLiteral("/xdebug.so"));
    if (QFileInfo(distribution).isFile()) return distribution;
    return std::nullopt;
}

void PhpConfiguration::writeXdebugConfig(const QString& version) {
    const QString vv = digitsOf(version);
    const QString folder = baseFolder({"config", "php", vv, "debug"});
    const QString bundled = bundledXdebugPath(version);
    // A file written by an earlier start for a bundled build this one lacks would keep the pool from loading:
    // only then is it written again; any other content is the user's.
    if (!QFileInfo(bundled).isFile()) {
        const std::optional<QString> written = readValidUtf8(folder + "debug.ini");
        if (written && written->contains(QStringLiteral("zend_extension = \"") + bundled + QLatin1Char('"')))
            QFile::remove(folder + "debug.ini");
    }
    // Without any build the pool starts without the debugger; the other settings are then ignored by PHP.
    const std::optional<QString> extension = xdebugExtensionPath(version);
    writeFromTemplate(
        QStringLiteral("config/php"), QStringLiteral("debug.ini"),
        QStringLiteral("Failed to find the debug.ini file in the bundle."), folder, QStringLiteral("debug.ini"),
        {{"zend_extension = \"XDEBUG_PATH\"", extension ? QStringLiteral("zend_extension = \"") + *extension + '"'
                                                        : QStringLiteral("; no Xdebug build for PHP ") + version}});
}

void PhpConfiguration::writePhpConfiguration(const QString& version) {
    auto resource = resourcePath(QStringLiteral("config/php"), QStringLiteral("php.ini"));
    if (!resource) {
        qCInfo(lcPhpRecords, "Failed to find the php.ini file in the bundle.");
        return;
    }
    // A php.ini placed directly in config/php/ is the user's own base for every new version, taken as it is.
    QString phpFolder = baseFolder({"config", "php"});
    std::optional<QString> text = readValidUtf8(phpFolder + "php.ini");
    if (!text) {
        text = readTextRepairing(*resource);
        if (text) text->replace(QLatin1String("PLIX_PATH"), Paths::shared().baseDir);
    }
    if (!text) {
        qCInfo(lcPhpRecords, "Failed to read the php.ini file in the bundle.");
    } else {
        const QString path = phpIniPath(version);
        QString error;
        if (createFileUnlessExists(path, text->toUtf8(), &error) == CreateResult::failed)
            qCInfo(lcPhpRecords).noquote() << QStringLiteral("Failed to write %1: %2").arg(path, error);
    }
    writeCertificateBundle();
}

QString PhpConfiguration::phpIniPath(const QString& version) {
    return baseFolder({"config", "php", digitsOf(version)}) + "php.ini";
}

void PhpConfiguration::writeCertificateBundle() {
    auto resource = resourcePath(QStringLiteral("config/php"), QStringLiteral("cacert.pem"));
    if (!resource) {
        qCInfo(lcPhpRecords, "Failed to find the cacert.pem CA bundle in the bundle.");
        return;
    }
    auto base = readTextRepairing(*resource);
    if (!base) {
        qCInfo(lcPhpRecords, "Failed to read the cacert.pem CA bundle in the bundle.");
        return;
    }
    QString bundle = *base;
    appendCertificates(bundle, baseFolder({"config", "tessik", "Certificates"}), QStringLiteral("crt"),
                       QStringLiteral("Plix "));
    appendCertificates(bundle, baseFolder({"config", "certificates"}), QStringLiteral("pem"),
                       QStringLiteral("Custom Certificate: "));
    QString target = baseFolder({"config", "php"}) + "cacert.pem";
    QString error;
    if (!replaceFile(target, bundle.toUtf8(), &error))
        qCInfo(lcPhpRecords).noquote() << QStringLiteral("Failed to write %1: %2").arg(target, error);
}

std::expected<QString, PlixError> PhpConfiguration::phpBinaryForVersionRange(const QString& minimum,
                                                                             const QString& maximum) {
    auto low = parseVersionNumber(minimum);
    auto high = parseVersionNumber(maximum);
    if (!low || !high)
        return std::unexpected(PlixError::versionNotFound(
            QStringLiteral("Invalid version format. Please provide a valid version number.")));
    for (PhpVersion* v : RuntimeCatalogue::phpVersions()) {
        auto number = parseVersionNumber(v->version());
        if (number && *low <= *number && *number <= *high && v->isInstalled())
            return Paths::shared().baseDir + "/bin/php" + v->digits();
    }
    return std::unexpected(
        PlixError::versionNotFound(QStringLiteral("Please install PHP version ") + maximum + " and try again."));
}

}  // namespace plix
