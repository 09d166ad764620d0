/*
 * Answers questions about a project folder by reading its composer.json or .env afresh on each
 * call, with no answer kept in between. A missing or unreadable file, or one of an unexpected
 * shape, leads to the fallback answer and not to an error. The suggested version joins two
 * sources: the project's own constraint comes first, the installed runtimes second.
 */
#include "app/sites/Sites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/base/ResourceFiles.h"
#include "app/sites/SiteEnvFile.h"
#include "platform/json/JsonEncoder.h"

namespace plix {
namespace {

// An empty file gives empty bytes, while a folder, a missing file or a failed open gives no value,
// so callers can tell the two apart.
std::optional<QByteArray> readRegularFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

std::optional<platform::json::Value> composerJson(const QString& projectPath) {
    auto bytes = readRegularFile(projectPath + "/composer.json");
    if (!bytes) return std::nullopt;
    return platform::json::parse(std::string_view(bytes->constData(), size_t(bytes->size())));
}

QString installedFallbackVersion() {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        if (version->version() == QLatin1String("8.5")) continue;
        const QString stem = bin + "php" + version->digits();
        // A version counts only when both its "php" file and the matching "-fpm" file are present.
        // The first hit ends the search, so the catalogue's order decides between several
        // installed versions.
        if (QFileInfo(stem).isFile() && QFileInfo(stem + "-fpm").isFile()) return version->version();
    }
    return {};
}

QString textOf(const platform::json::Value& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number()) {
        // The shortest form keeps an unquoted 8.2 as "8.2" instead of a long binary fraction. An
        // integer such as 8 takes the other branch and becomes "8", which holds no "digit.digit"
        // and so leads to the fallback.
        if (value.is_number_float()) return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
        return QString::fromStdString(value.dump());
    }
    return {};
}

bool hasMember(const platform::json::Value& object, const char* section, const char* member) {
    auto it = object.find(section);
    return it != object.end() && it->is_object() && it->contains(member);
}

}  // namespace

std::optional<QString> Sites::highestVersion(const QString& constraint) {
    static const QRegularExpression pattern(QStringLiteral("[0-9]\\.[0-9]"));
    QStringList found;
    // Matches do not overlap: "^7.4|^8.0.2" yields 7.4 and 8.0, and the numeric comparison then
    // picks 8.0.
    for (auto it = pattern.globalMatch(constraint); it.hasNext();) found << it.next().captured();
    if (found.isEmpty()) return std::nullopt;
    return *std::max_element(found.begin(), found.end(),
                             [](const QString& a, const QString& b) { return compareNumeric(a, b) < 0; });
}

QString Sites::suggestedPhpVersion(const QString& projectPath) {
    const QString fallback = installedFallbackVersion();
    auto bytes = readRegularFile(projectPath + "/composer.json");
    if (!bytes || !QUtf8StringView(*bytes).isValidUtf8()) return fallback;
    auto parsed = platform::json::parse(std::string_view(bytes->constData(), size_t(bytes->size())));
    QString constraint;
    if (parsed && parsed->is_object()) {
        auto require = parsed->find("require");
        if (require != parsed->end() && require->is_object()) {
            auto php = require->find("php");
            if (php != require->end()) constraint = textOf(*php);
        }
    }
    // The constraint is still empty when any level of the lookup was missing; highestVersion then
    // finds nothing and the fallback is used.
    return highestVersion(constraint).value_or(fallback);
}

bool Sites::hasLogTailPackage(const QString& projectPath) {
    auto composer = composerJson(projectPath);
    if (!composer || !composer->is_object()) return false;
    return hasMember(*composer, "require", "quandor/tuln") || hasMember(*composer, "require-dev", "quandor/tuln");
}

bool Sites::queueConnection(const QString& projectPath) {
    auto text = SiteEnvFile::readEnv(projectPath);
    if (!text) return false;
    auto value = SiteEnvFile::rawValue(QStringLiteral("QUEUE_CONNECTION"), *text);
    if (!value) return false;
    qsizetype start = 0, end = value->size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(value->at(start))) ++start;
    while (end > start && blank(value->at(end - 1))) --end;
    const QString trimmed = value->mid(start, end - start);
    // " Sync " is trimmed and lower-cased to "sync", so it counts as no real connection; a value
    // of blanks alone counts as unset.
    return !trimmed.isEmpty() && trimmed.toLower() != QLatin1String("sync");
}

}  // namespace plix
