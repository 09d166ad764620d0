/*
 * Turns the two property lists embedded in a helper executable into typed records, and derives
 * from them the names and paths of an installation. Each record is built by its fromDictionary,
 * which checks presence and type of the keys it needs; the executable readers fetch and parse the
 * section first. SharedConstants::build then serves two callers: the helper, which reads its own
 * image, and the application, which reads the helper lying beside its executable. The first
 * failure is returned as it is, so no half-filled record comes out.
 */
#include "helper/messages/HelperIdentity.h"

#include <QFileInfo>
#include <QVariantList>

namespace plix::helper {

namespace {

IdentityError missing(const char* key) {
    return IdentityError{IdentityErrorKind::missingKey, QString::fromLatin1(key)};
}
IdentityError wrongType(const char* key) {
    return IdentityError{IdentityErrorKind::wrongType, QString::fromLatin1(key)};
}

// The type has to match exactly. QVariant could turn a number into text, but a number under this
// key is refused as the wrong type, and an absent key is reported separately.
std::expected<QString, IdentityError> textOf(const QVariantMap& list, const char* key) {
    auto found = list.find(QString::fromLatin1(key));
    if (found == list.end()) return std::unexpected(missing(key));
    if (found->typeId() != QMetaType::QString) return std::unexpected(wrongType(key));
    return found->toString();
}

std::expected<QVariantMap, IdentityError> dictionaryOf(const QVariantMap& list, const char* key) {
    auto found = list.find(QString::fromLatin1(key));
    if (found == list.end()) return std::unexpected(missing(key));
    if (found->typeId() != QMetaType::QVariantMap) return std::unexpected(wrongType(key));
    return found->toMap();
}

// List needs a static fromDictionary that takes the parsed map and returns the record or an
// IdentityError.
template <typename List>
std::expected<List, IdentityError> fromSection(const QString& path, const char* section) {
    auto bytes = readElfSection(path, section);
    if (!bytes) return std::unexpected(bytes.error());
    auto list = parsePropertyList(*bytes);
    if (!list) return std::unexpected(list.error());
    return List::fromDictionary(*list);
}

}  // namespace

std::optional<HelperVersion> HelperVersion::fromText(const QString& text) {
    if (text.isEmpty() || text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.'))) return std::nullopt;
    QList<quint64> numbers;
    for (const QString& part : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // toULongLong would also take a plus sign or surrounding spaces, so only plain digits get
        // through to it. It still fails for a number beyond 64 bits.
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        bool ok = false;
        quint64 n = part.toULongLong(&ok);
        if (!ok) return std::nullopt;
        numbers.append(n);
    }
    if (numbers.isEmpty()) return std::nullopt;
    // value answers 0 for a position past the end, which fills in the parts that the text leaves
    // out.
    return HelperVersion{text, numbers.value(0), numbers.value(1), numbers.value(2)};
}

QString HelperVersion::description() const {
    // The version read from "1.2" is shown as "1.2.0 (1.2)".
    return QStringLiteral("%1.%2.%3 (%4)").arg(major).arg(minor).arg(patch).arg(rawValue);
}

std::expected<HelperToolInfoPropertyList, IdentityError> HelperToolInfoPropertyList::fromDictionary(
    const QVariantMap& list) {
    auto clients = list.find(QStringLiteral("SMAuthorizedClients"));
    if (clients == list.end()) return std::unexpected(missing("SMAuthorizedClients"));
    if (clients->typeId() != QMetaType::QVariantList) return std::unexpected(wrongType("SMAuthorizedClients"));
    QStringList requirements;
    // One item that is not text refuses the whole list instead of being left out. An empty array
    // is accepted and gives no requirements.
    for (const QVariant& item : clients->toList()) {
        if (item.typeId() != QMetaType::QString) return std::unexpected(wrongType("SMAuthorizedClients"));
        requirements.append(item.toString());
    }
    auto versionText = textOf(list, "CFBundleVersion");
    if (!versionText) return std::unexpected(versionText.error());
    auto version = HelperVersion::fromText(*versionText);
    if (!version) return std::unexpected(IdentityError{IdentityErrorKind::invalidVersion, *versionText});
    auto identifier = textOf(list, "CFBundleIdentifier");
    if (!identifier) return std::unexpected(identifier.error());
    return HelperToolInfoPropertyList{requirements, *version, *identifier};
}

std::expected<HelperToolInfoPropertyList, IdentityError> HelperToolInfoPropertyList::fromExecutable(
    const QString& path) {
    return fromSection<HelperToolInfoPropertyList>(path, kInfoPropertyListSection);
}

std::expected<HelperToolInfoPropertyList, IdentityError> HelperToolInfoPropertyList::fromOwnImage() {
    return fromExecutable(QStringLiteral("/proc/self/exe"));
}

std::expected<HelperToolLaunchdPropertyList, IdentityError> HelperToolLaunchdPropertyList::fromDictionary(
    const QVariantMap& list) {
    auto services = dictionaryOf(list, "MachServices");
    if (!services) return std::unexpected(services.error());
    QList<QPair<QString, bool>> entries;
    // The map is walked in the order of its keys, so entries comes out sorted by service name,
    // whatever the order in the XML. SharedConstants::build relies on that when it takes the first
    // one.
    for (auto it = services->begin(); it != services->end(); ++it) {
        if (it->typeId() != QMetaType::Bool) return std::unexpected(wrongType("MachServices"));
        entries.append({it.key(), it->toBool()});
    }
    auto label = textOf(list, "Label");
    if (!label) return std::unexpected(label.error());
    return HelperToolLaunchdPropertyList{entries, *label};
}

std::expected<HelperToolLaunchdPropertyList, IdentityError> HelperToolLaunchdPropertyList::fromExecutable(
    const QString& path) {
    return fromSection<HelperToolLaunchdPropertyList>(path, kLaunchdPropertyListSection);
}

std::expected<HelperToolLaunchdPropertyList, IdentityError> HelperToolLaunchdPropertyList::fromOwnImage() {
    return fromExecutable(QStringLiteral("/proc/self/exe"));
}

// The installed files are named after the label, and only the message socket after the service.
// With label "a.b" and service "c.d" the paths handed to root include
// "/etc/systemd/system/a.b.service", "/usr/local/libexec/a.b" and "/run/c.d.sock".
std::expected<SharedConstants, IdentityError> SharedConstants::build(const HelperToolLaunchdPropertyList& launchd,
                                                                     const HelperToolInfoPropertyList& info,
                                                                     const QString& label, const SystemRoot& root) {
    // This check has to come before first() below, which needs a list that is not empty.
    if (launchd.machServices.isEmpty())
        return std::unexpected(IdentityError{IdentityErrorKind::missingMachServiceName, {}});
    SharedConstants constants;
    constants.helperToolLabel = label;
    constants.helperToolVersion = info.version;
    // Among several services the one whose name sorts first is taken; its Boolean value plays no
    // part here.
    constants.machServiceName = launchd.machServices.first().first;
    constants.blessedPropertyListLocation =
        root.path(QStringLiteral("/etc/systemd/system/") + label + QStringLiteral(".service"));
    constants.blessedSocketUnitLocation =
        root.path(QStringLiteral("/etc/systemd/system/") + label + QStringLiteral(".socket"));
    constants.blessedLocation = root.path(QStringLiteral("/usr/local/libexec/") + label);
    constants.messageSocketLocation =
        root.path(QStringLiteral("/run/") + constants.machServiceName + QStringLiteral(".sock"));
    constants.authorizedClientsLocation =
        root.path(QStringLiteral("/etc/") + label + QStringLiteral("/authorized-clients.plist"));
    return constants;
}

// The helper's view: the label comes from its own launchd list, and bundledLocation is not filled
// in, as only forApplication sets it.
std::expected<SharedConstants, IdentityError> SharedConstants::fromEmbeddedPropertyLists(const SystemRoot& root) {
    auto launchd = HelperToolLaunchdPropertyList::fromOwnImage();
    if (!launchd) return std::unexpected(launchd.error());
    auto info = HelperToolInfoPropertyList::fromOwnImage();
    if (!info) return std::unexpected(info.error());
    return build(*launchd, *info, launchd->label, root);
}

std::expected<SharedConstants, IdentityError> SharedConstants::forApplication(const QVariantMap& applicationInfo,
                                                                              const QString& applicationExecutable,
                                                                              const SystemRoot& root) {
    auto declared = applicationInfo.find(QStringLiteral("SMPrivilegedExecutables"));
    // The comparison with end() must stay first, since the later conditions read through the
    // iterator. An absent key, a value of another type and an empty dictionary all give the same
    // error.
    if (declared == applicationInfo.end() || declared->typeId() != QMetaType::QVariantMap ||
        declared->toMap().isEmpty()) {
        return std::unexpected(IdentityError{IdentityErrorKind::missingSMPrivilegedExecutables, {}});
    }
    // With several helpers declared, the key that sorts first is used. firstKey needs a map with
    // entries, which the check above ensures.
    const QString label = declared->toMap().firstKey();
    // The bundled helper is looked for in the application's own folder under its label:
    // "/opt/x/app" with label "a.b" leads to "/opt/x/a.b".
    const QString bundled =
        QFileInfo(QFileInfo(applicationExecutable).absolutePath() + QLatin1Char('/') + label).absoluteFilePath();
    auto launchd = HelperToolLaunchdPropertyList::fromExecutable(bundled);
    if (!launchd) return std::unexpected(launchd.error());
    auto info = HelperToolInfoPropertyList::fromExecutable(bundled);
    if (!info) return std::unexpected(info.error());
    // The label passed on is the key from the application's list, so the installed paths follow
    // the declaration there.
    auto constants = build(*launchd, *info, label, root);
    // Only a successful result has a record to write to; an error passes through unchanged.
    if (constants) constants->bundledLocation = bundled;
    return constants;
}

}  // namespace plix::helper
