#include "app/php/PhpConfigManager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

#include "app/foundation/StreamReader.h"
#include "app/foundation/Paths.h"
#include "app/foundation/Plix.h"
#include "app/foundation/ResourceFiles.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/PhpVersions.h"

namespace plix {
namespace {

QString keepOnly(const QString& text, const QString& allowed) {
    QString kept;
    for (QChar c : text)
        if (allowed.contains(c)) kept += c;
    return kept;
}

// One pending restart for the whole process, re-armed by every change.
void scheduleFpmRestart() {
    static QTimer* timer = [] {
        auto* t = new QTimer;
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(PhpConfigManager::restartDelayMilliseconds);
        QObject::connect(t, &QTimer::timeout, [] { restartInstalledFpmServices(); });
        return t;
    }();
    timer->start();
}

void print(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool writeIfChanged(const QString& path, const QString& original, const QString& text) {
    if (text == original) return true;
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void setKey(const QString& version, const QString& key, const QString& value) {
    auto file = PhpConfigurationFile::open(phpIniPath(version));
    if (!file) return;
    if (auto changed = file->replaceValue(key, value); !changed)
        print("Failed to update PHP config for " + version + ": " + changed.error().message);
}

}  // namespace

bool PhpConfigManager::isValidLimit(const QString& value) {
    static const QRegularExpression limit(QStringLiteral("^(-1|[0-9]+[KMGkmg]?)\\z"));
    return value.isEmpty() || limit.match(value).hasMatch();
}

std::pair<QString, QString> PhpConfigManager::currentLimits(const QString& version) {
    QString memory = QStringLiteral("128"), upload = QStringLiteral("2");
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        if (auto found = file->findValue(QStringLiteral("memory_limit"))) memory = found->value;
        if (auto found = file->findValue(QStringLiteral("upload_max_filesize"))) upload = found->value;
    }
    return {keepOnly(memory, QStringLiteral("0123456789-")), keepOnly(upload, QStringLiteral("0123456789"))};
}

void PhpConfigManager::applyToAllVersions(const QString& key, const QString& value) {
    const QString written = value == QLatin1String("M") ? QString() : value;
    if (!isValidLimit(written)) {
        print("Refused the PHP limit " + key + " = " + value + ": digits with an optional unit, or -1");
        return;
    }
    for (PhpVersion* version : Plix::phpVersions())
        if (version->isInstalled()) setKey(version->version(), key, written);
    scheduleFpmRestart();
}

void PhpConfigManager::applyToVersion(const QString& version, const QString& key, const QString& value) {
    const QString written = value == QLatin1String("M") ? QString() : value;
    if (!isValidLimit(written)) {
        print("Refused the PHP limit " + key + " = " + value + ": digits with an optional unit, or -1");
        return;
    }
    setKey(version, key, written);
    scheduleFpmRestart();
}

void PhpConfigManager::applyNginxDirective(const QString& directive, const QString& value) {
    const QString written = value == QLatin1String("M") ? QStringLiteral("0") : value;
    static const QRegularExpression size(QStringLiteral("^[0-9]+M?\\z"));
    static const QRegularExpression name(QStringLiteral("^[a-z_]+\\z"));
    if (!size.match(written).hasMatch() || !name.match(directive).hasMatch()) {
        print("Refused the web-server setting " + directive + " " + value + ": digits with an optional M");
        return;
    }
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    QStringList files{Paths::ensuredFolder(QStringLiteral("nginx"), config) + QStringLiteral("plix.conf")};
    const QString perSite =
        Paths::ensuredFolder(QStringLiteral("Nginx"), Paths::ensuredFolder(QStringLiteral("tessik"), config));
    for (const QFileInfo& entry : QDir(perSite).entryInfoList(QDir::Files, QDir::NoSort)) files << entry.filePath();

    const QRegularExpression present(QRegularExpression::escape(directive) + QStringLiteral(" [0-9]+M?;"));
    const QString replacement = directive + ' ' + written + ';';
    for (const QString& path : files) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) continue;
        const std::optional<QString> decoded = decodeUtf8Strictly(in.readAll());
        if (!decoded) continue;
        const QString& original = *decoded;
        QString text = original;
        if (text.contains(directive)) text.replace(present, replacement);
        else text.replace(QStringLiteral("root /;\n"), QStringLiteral("root /;\n    ") + replacement + '\n');
        writeIfChanged(path, original, text);
    }
}

void PhpConfigManager::applyDefaults(const QString& version) {
    const auto [memory, upload] = currentLimits(Plix::preferredPhpVersion());
    const QString memoryValue = memory == QLatin1String("-1") ? memory : memory.isEmpty() ? QString() : memory + 'M';
    const QString uploadValue = upload.isEmpty() ? QString() : upload + 'M';
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        auto changed = file->replaceValues({{QStringLiteral("memory_limit"), memoryValue},
                                            {QStringLiteral("upload_max_filesize"), uploadValue},
                                            {QStringLiteral("post_max_size"), uploadValue}});
        if (!changed) {
            print("Failed to apply config to PHP version " + version + ": " + changed.error().message);
            return;
        }
    }
    applyNginxDirective(QStringLiteral("client_max_body_size"), upload + 'M');
}

}  // namespace plix
