#pragma once
// The helper's identity as both ends derive it from property lists: the two lists embedded in the helper's
// executable, and the application's own information list that declares the helper.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <compare>
#include <expected>
#include <optional>

#include "helper/messages/EmbeddedPropertyList.h"
#include "helper/messages/SystemRoot.h"

namespace plix::helper {

struct HelperVersion {
    QString rawValue;
    quint64 major = 0;
    quint64 minor = 0;
    quint64 patch = 0;

    // Dotted decimal numbers; a missing minor or patch is 0, parts after the third are ignored, empty parts
    // between dots are skipped; an empty text, a leading or trailing dot or a non-decimal part is no version.
    static std::optional<HelperVersion> fromText(const QString& text);
    // "1.0.53 (1.0.53)"
    QString description() const;

    bool operator==(const HelperVersion& other) const {
        return major == other.major && minor == other.minor && patch == other.patch;
    }
    std::strong_ordering operator<=>(const HelperVersion& other) const {
        if (auto c = major <=> other.major; c != 0) return c;
        if (auto c = minor <=> other.minor; c != 0) return c;
        return patch <=> other.patch;
    }
};

struct HelperToolInfoPropertyList {
    QStringList authorizedClients;  // SMAuthorizedClients
    HelperVersion version;  // CFBundleVersion
    QString bundleIdentifier;  // CFBundleIdentifier

    static std::expected<HelperToolInfoPropertyList, IdentityError> fromDictionary(const QVariantMap& list);
    static std::expected<HelperToolInfoPropertyList, IdentityError> fromExecutable(const QString& path);
    static std::expected<HelperToolInfoPropertyList, IdentityError> fromOwnImage();
};

struct HelperToolLaunchdPropertyList {
    QList<QPair<QString, bool>> machServices;  // MachServices, in the order of their keys
    QString label;  // Label

    static std::expected<HelperToolLaunchdPropertyList, IdentityError> fromDictionary(const QVariantMap& list);
    static std::expected<HelperToolLaunchdPropertyList, IdentityError> fromExecutable(const QString& path);
    static std::expected<HelperToolLaunchdPropertyList, IdentityError> fromOwnImage();
};

// Where the installed helper lives on this system, all below the system root.
struct SharedConstants {
    QString helperToolLabel;
    HelperVersion helperToolVersion;
    QString machServiceName;
    QString blessedPropertyListLocation;  // the helper's systemd service unit
    QString blessedLocation;  // the installed executable
    std::optional<QString> bundledLocation;  // the application's copy; application side only
    QString blessedSocketUnitLocation;  // the systemd socket unit beside the service unit
    QString messageSocketLocation;  // the socket the helper serves
    QString authorizedClientsLocation;  // the clients recorded at install

    // Helper side: from the lists embedded in the running helper.
    static std::expected<SharedConstants, IdentityError> fromEmbeddedPropertyLists(const SystemRoot& root);
    // Application side: the application's information list declares the helper under SMPrivilegedExecutables;
    // the helper copy it carries lies beside the application's executable.
    static std::expected<SharedConstants, IdentityError> forApplication(const QVariantMap& applicationInfo,
                                                                        const QString& applicationExecutable,
                                                                        const SystemRoot& root);

private:
    static std::expected<SharedConstants, IdentityError> build(const HelperToolLaunchdPropertyList& launchd,
                                                               const HelperToolInfoPropertyList& info,
                                                               const QString& label, const SystemRoot& root);
};

}  // namespace plix::helper
