#include "app/api/PhpDumpCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/foundation/ServiceRestarter.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/PhpVersions.h"
#include "app/services/Mailservice.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/host/Host.h"
#include "app/api/Logging.h"

namespace plix {
namespace {

QString unquoted(const QString& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// Pass 1: auto_prepend_file names the loader's current path; a user's own value is kept aside. True when written.
bool setUpLoader(const QString& iniPath, const QString& loader) {
    auto file = PhpConfigurationFile::open(iniPath);
    if (!file) return false;
    QString current;
    if (auto found = file->findValue(QStringLiteral("auto_prepend_file"))) current = found->value;
    if (unquoted(current) == loader) return false;
    QList<std::pair<QString, QString>> changes{{QStringLiteral("auto_prepend_file"), phpIniPathValue(loader)}};
    // An older loader path of ours is replaced, never kept as the user's.
    if (!current.isEmpty() && !unquoted(current).contains(QStringLiteral("dump-loader.php")))
        changes.append({QStringLiteral("plix_auto_prepend_file"), current});
    return file->replaceValues(changes).has_value();
}

// Pass 2: one active extension line naming this machine's build; an older build path of ours is replaced.
bool setUpExtension(const QString& iniPath, const QString& build) {
    auto file = PhpConfigurationFile::open(iniPath);
    if (!file) return false;
    static const QRegularExpression ourBuild(QStringLiteral("/plix-ext/plix-[0-9]+-[^/]+\\.so\\z"));
    QList<std::pair<int, QString>> changes;
    bool present = false;
    for (const PhpConfigurationFile::ConfigValue& entry : file->findValues(QStringLiteral("extension"))) {
        const QString value = unquoted(entry.value);
        if (value == build) {
            if (present) changes.append({entry.lineIndex, QString()});
            present = true;
        } else if (ourBuild.match(value).hasMatch()) {
            changes.append({entry.lineIndex, present ? QString() : phpIniPathValue(build)});
            present = true;
        }
    }
    QList<std::pair<QString, QString>> added;
    if (!present) added.append({QStringLiteral("extension"), phpIniPathValue(build)});
    if (changes.isEmpty() && added.isEmpty()) return false;
    if (auto written = file->replaceLines(changes, added); !written) {
        qCInfo(lcApi).noquote() << "Error: " + iniPath + ": " + written.error().message;
        return false;
    }
    return true;
}

// Pass 3: mail() hands its messages to the mail companion, unless the file names a sendmail program of the user's.
bool setUpSendmail(const QString& iniPath, const QString& command) {
    auto file = PhpConfigurationFile::open(iniPath);
    if (!file) return false;
    QString current;
    if (auto found = file->findValue(QStringLiteral("sendmail_path"))) current = unquoted(found->value);
    if (current == command) return false;
    if (!current.isEmpty() && !current.contains(QStringLiteral("/bin/tools/mailserver"))) return false;
    if (command.contains('"')) {
        qCInfo(lcApi,
               "Error: mail() cannot reach the mail server: its path holds a double quote, which php.ini cannot carry");
        return false;
    }
    return file->replaceValues({{QStringLiteral("sendmail_path"), '"' + command + '"'}}).has_value();
}

}  // namespace

QString phpIniPathValue(const QString& path) {
    // "~" outside quotes is PHP's operator, a syntax error in a path.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,@-]+\\z"));
    if (plain.match(path).hasMatch()) return path;
    // Inside double quotes PHP takes \", \\ and \$ as the character itself ("${" would read a variable).
    QString quoted;
    for (const QChar c : path) {
        if (c == '"' || c == '\\' || c == '$') quoted += '\\';
        quoted += c;
    }
    return '"' + quoted + '"';
}

QString extensionBuildPath(const QString& digits) {
    return Paths::resourcesDir() + "/plix-ext/plix-" + digits + '-' +
           QString::fromStdString(platform::host::machineName()) + ".so";
}

void configurePhpDumpCapture(ServiceRestarter& restarter) {
    platform::dispatch::assertMainThread();
    const QString loader = Paths::dumpLoaderPath();
    QList<PhpVersion*> changed;
    for (PhpVersion* version : installedPhpVersions())
        if (setUpLoader(phpIniPath(*version), loader)) changed.append(version);
    for (PhpVersion* version : installedPhpVersions()) {
        const QString digits = version->digits();
        if (digits == "86") continue;  // no extension build for 8.6
        const QString build = extensionBuildPath(digits);
        if (!QFileInfo(build).isFile()) continue;
        if (setUpExtension(phpIniPath(*version), build) && !changed.contains(version)) changed.append(version);
    }
    const QString sendmail = Mailservice::sendmailCommand();
    for (PhpVersion* version : installedPhpVersions())
        if (setUpSendmail(phpIniPath(*version), sendmail) && !changed.contains(version)) changed.append(version);
    // Once per changed version, after every pass, so no pool starts on a file that is still to change.
    for (PhpVersion* version : installedPhpVersions())
        if (changed.contains(version)) restarter.restartServiceForcibly("FPM-" + version->version());
}

}  // namespace plix
