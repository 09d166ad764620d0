/*
 * Reads, adds and removes the Ostrel entries of a site's plix.yml. An existing file is loaded
 * whole through readText() and loadYaml() into a YamlNode tree; the two functions that change it
 * work on copies of the nested mappings, put those back from the inside out and hand the root to
 * writeText(). Nothing is kept in memory between calls, so the file is the only state. Reading
 * turns a failure into an empty list, saving returns it as an error, and removing logs a parse or
 * write failure and returns.
 */
#include "app/integrations/OstrelLinks.h"
#include "app/process/StreamReader.h"
#include "app/base/ResourceFiles.h"
#include "app/integrations/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace plix {

namespace {

QString projectFile(const QString& sitePath) { return sitePath + QStringLiteral("/plix.yml"); }

// The file's text, refused when too large or not UTF-8.
std::expected<QByteArray, QString> readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString() + QStringLiteral(": ") + path);
    if (file.size() > YamlLimits::fileSize) return std::unexpected(QStringLiteral("plix.yml is larger than 1 MiB."));
    // One byte past the limit is asked for, so a file that grew after the size() check shows up as
    // too large here instead of being cut off at the limit.
    const QByteArray bytes = file.read(YamlLimits::fileSize + 1);
    if (bytes.size() > YamlLimits::fileSize) return std::unexpected(QStringLiteral("plix.yml is larger than 1 MiB."));
    if (!decodeUtf8Strictly(bytes)) return std::unexpected(QStringLiteral("plix.yml is not valid UTF-8."));
    return bytes;
}

// The whole document is serialised before the path is touched, so a tree that cannot be dumped
// leaves the old file in place.
std::expected<void, QString> writeText(const QString& path, const YamlNode& root) {
    const auto text = dumpYaml(root);
    if (!text) return std::unexpected(text.error());
    QString error;
    if (!replaceFile(path, *text, &error)) return std::unexpected(error + QStringLiteral(": ") + path);
    return {};
}

// The text-keyed mapping under a key of a text-keyed mapping: none when missing, an error when of another kind.
std::expected<YamlNode, QString> section(const YamlNode& parent, const QString& key, const QString& where) {
    const YamlNode* value = parent.value(key);
    if (!value) return YamlNode::mapping();
    if (!value->isTextMapping())
        return std::unexpected(where + QStringLiteral(" in plix.yml is not a mapping, so it is left as it is."));
    // This is a copy: a change to it reaches the document only once the caller sets it back into
    // the parent.
    return *value;
}

}  // namespace

std::optional<qint64> anyToInt(const YamlNode* value) {
    if (!value) return std::nullopt;
    if (value->kind == YamlNode::Kind::integer) return value->integer;
    if (value->kind != YamlNode::Kind::text) return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    if (!decimal.match(value->text).hasMatch()) return std::nullopt;
    bool ok = false;
    // The pattern has settled the form, so ok reports the range: 9223372036854775808 matches but
    // is one past the largest qint64 and gives none.
    const qint64 number = value->text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

namespace {

// A mapping's text value of that name.
std::optional<QString> textOf(const YamlNode& mapping, const char* name) {
    const YamlNode* value = mapping.value(QString::fromLatin1(name));
    if (!value || value->kind != YamlNode::Kind::text) return std::nullopt;
    return value->text;
}

// The link an entry of the project file names (nothing but its domain when the entry is not a mapping).
OstrelRemoteLink linkOf(const QString& siteDomain, const YamlNode& entry) {
    if (!entry.isTextMapping()) return {.siteDomain = siteDomain};
    // The fields are read one by one, so an unusable one drops out alone: a server-id of abc
    // leaves serverId empty while siteId is still filled.
    return {.siteDomain = siteDomain,
            .orgSlug = textOf(entry, "org-slug"),
            .serverId = anyToInt(entry.value(QStringLiteral("server-id"))),
            .siteId = anyToInt(entry.value(QStringLiteral("site-id"))),
            .integrationId = textOf(entry, "integration-uuid")};
}

// The links a project file's document names.
QList<OstrelRemoteLink> linksIn(const YamlNode& document) {
    if (!document.isTextMapping()) return {};
    const YamlNode* integrations = document.value(QStringLiteral("integrations"));
    if (!integrations || !integrations->isTextMapping()) return {};
    const YamlNode* ostrel = integrations->value(QStringLiteral("ostrel"));
    if (!ostrel || !ostrel->isTextMapping()) return {};
    QList<OstrelRemoteLink> links;
    for (const auto& [key, entry] : ostrel->pairs) links << linkOf(key.text, entry);
    // Code-point order; QString compares UTF-16 units, which differ only beyond the basic plane.
    // One list per side: the begin and end of two separate temporaries form no range.
    std::sort(links.begin(), links.end(), [](const OstrelRemoteLink& a, const OstrelRemoteLink& b) {
        // U+FF5E is the single unit FF5E and U+1F600 starts with the unit D83D, so comparing units
        // would put U+1F600 first; comparing code points puts it last.
        const QList<uint> left = a.siteDomain.toUcs4(), right = b.siteDomain.toUcs4();
        return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
    });
    return links;
}

}  // namespace

QList<OstrelRemoteLink> readOstrelLinks(const QString& sitePath) {
    const auto bytes = readText(projectFile(sitePath));
    if (!bytes) return {};
    const auto loaded = loadYaml(*bytes);
    if (!loaded) return {};
    // Two layers: the expected fails on text that does not load, the optional is empty when the
    // text holds no document, as with an empty file.
    const std::optional<YamlNode>& document = *loaded;
    return document ? linksIn(*document) : QList<OstrelRemoteLink>{};
}

std::expected<void, QString> saveOstrelLink(const QString& sitePath, const QString& siteDomain, const QString& orgSlug,
                                            qint64 serverId, qint64 siteId, const std::optional<QUuid>& integrationId) {
    const QString path = projectFile(sitePath);
    YamlNode root = YamlNode::mapping();
    // Only a missing file starts from an empty mapping. One that exists but cannot be read or
    // parsed ends the save, since going on would replace its contents with this one link.
    if (QFileInfo::exists(path)) {
        const auto bytes = readText(path);
        if (!bytes) return std::unexpected(bytes.error());
        const auto loaded = loadYaml(*bytes);
        if (!loaded) return std::unexpected(QStringLiteral("plix.yml is not valid YAML: ") + loaded.error());
        if (const std::optional<YamlNode>& document = *loaded) {
            if (!document->isTextMapping())
                return std::unexpected(
                    QStringLiteral("The top level of plix.yml is not a mapping, so it is left as it is."));
            root = *document;
        }
    }
    // The entry is built anew and replaces the domain's old one whole, so further keys in the old
    // entry are lost, and so is its integration-uuid when no integrationId is passed.
    YamlNode entry = YamlNode::mapping();
    entry.set(QStringLiteral("server-id"), YamlNode::ofInteger(serverId));
    entry.set(QStringLiteral("site-id"), YamlNode::ofInteger(siteId));
    entry.set(QStringLiteral("org-slug"), YamlNode::ofText(orgSlug));
    if (integrationId)
        entry.set(QStringLiteral("integration-uuid"),
                  YamlNode::ofText(integrationId->toString(QUuid::WithoutBraces).toUpper()));
    auto integrations = section(root, QStringLiteral("integrations"), QStringLiteral("integrations"));
    if (!integrations) return std::unexpected(integrations.error());
    auto ostrel = section(*integrations, QStringLiteral("ostrel"), QStringLiteral("integrations → ostrel"));
    if (!ostrel) return std::unexpected(ostrel.error());
    // section() returned copies, so the levels are put back innermost first; moving integrations
    // into root before ostrel is set in it would lose the new link.
    ostrel->set(siteDomain, std::move(entry));
    integrations->set(QStringLiteral("ostrel"), std::move(*ostrel));
    root.set(QStringLiteral("integrations"), std::move(*integrations));
    return writeText(path, root);
}

void removeOstrelLink(const QString& sitePath, const QString& siteDomain) {
    const QString path = projectFile(sitePath);
    const auto bytes = readText(path);
    if (!bytes) return;
    auto report = [](const QString& error) {
        qCInfo(lcIntegrations, "Failed to remove Ostrel linked site: %s", qPrintable(error));
    };
    const auto loaded = loadYaml(*bytes);
    if (!loaded) return report(loaded.error());
    const std::optional<YamlNode>& document = *loaded;
    if (!document || !document->isTextMapping()) return;
    YamlNode root = *document;
    const YamlNode* integrationsValue = root.value(QStringLiteral("integrations"));
    if (!integrationsValue || !integrationsValue->isTextMapping() || integrationsValue->pairs.isEmpty()) return;
    YamlNode integrations = *integrationsValue;
    const YamlNode* ostrelValue = integrations.value(QStringLiteral("ostrel"));
    if (!ostrelValue || !ostrelValue->isTextMapping()) return;
    YamlNode ostrel = *ostrelValue;
    // Without an entry for the domain the file is not rewritten, which keeps its comments and
    // layout.
    if (!ostrel.remove(siteDomain)) return;
    // Mappings emptied by the removal go too: taking the last domain out of ostrel removes ostrel,
    // and integrations follows if nothing else is in it.
    if (ostrel.pairs.isEmpty())
        integrations.remove(QStringLiteral("ostrel"));
    else
        integrations.set(QStringLiteral("ostrel"), std::move(ostrel));
    if (integrations.pairs.isEmpty())
        root.remove(QStringLiteral("integrations"));
    else
        root.set(QStringLiteral("integrations"), std::move(integrations));
    if (auto written = writeText(path, root); !written) report(written.error());
}

}  // namespace plix
