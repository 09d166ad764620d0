#pragma once
// The set-up of a cloned project: the project file it reads (plix.yml), the services it suggests and wires into
// the project's .env, and the native actions of its steps (the .env prepared, SQLite or a service database, local
// services installed, started and waited for, PHP versions and the Go and Rust toolchains installed).
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "app/services/SiteEnvDialect.h"
#include "app/sites/SiteServiceCategory.h"

namespace plix {

struct StoredService;

struct CloneSetupPlan {
    struct Manifest {
        struct Service {
            QString type;
            std::optional<QString> version;
            std::optional<QString> port;
            bool operator==(const Service&) const = default;
        };
        std::optional<QString> name;
        std::optional<QString> php;
        bool secured = false;
        QStringList aliases;
        QList<Service> services;
        bool operator==(const Manifest&) const = default;
    };

    struct ServiceSuggestion {
        struct Wiring {
            enum class Kind { category, envBlock, startOnly };
            Kind kind = Kind::startOnly;
            SiteServiceCategory category = SiteServiceCategory::database;  // for `category` only
            static Wiring forCategory(SiteServiceCategory c) { return {Kind::category, c}; }
            static Wiring envBlock() { return {Kind::envBlock, SiteServiceCategory::database}; }
            static Wiring startOnly() { return {}; }
            bool operator==(const Wiring& other) const {
                return kind == other.kind && (kind != Kind::category || category == other.category);
            }
        };
        QString type;
        Wiring wiring;
        QString title;
        QString reason;
        bool enabled = true;
        std::optional<QString> version;
        std::optional<std::uint16_t> port;
        bool operator==(const ServiceSuggestion&) const = default;
    };
};

// The project file: "plix.yml" of the site folder; none when it is missing, unreadable, larger than 1 MiB, not
// YAML, nested too deep, expands too far through aliases, or not a mapping with text keys.
std::optional<CloneSetupPlan::Manifest> readManifest(const QString& sitePath);
// The same for the file's text.
std::optional<CloneSetupPlan::Manifest> parseManifest(const QByteArray& text);
// A `port` value: a number, a ${NAME} of the project's environment values, or a URL ending in its port.
std::optional<std::uint16_t> parseManifestPort(const QString& text, const std::optional<QMap<QString, QString>>& environment);
// The types a project may ask for, and the ones of the list outside them, in order.
const QStringList& supportedManifestServiceTypes();
QStringList unsupportedServiceTypes(const QStringList& types);

}  // namespace plix
