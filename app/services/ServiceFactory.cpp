/*
 * Turns a stored record into the service object for its type, by looking the type text up in a
 * fixed hash of function pointers, each of which builds one concrete class from the record and
 * hands it back as its base.
 */
#include <memory>

#include "app/services/CatalogueServices.h"
#include "app/services/DatabaseServices.h"
#include "app/services/ObjectStoreServices.h"
#include "app/services/StoredService.h"

namespace plix {

namespace {

template <typename Kind>
std::unique_ptr<ExtraService> make(const StoredService& record) {
    return std::make_unique<Kind>(record);
}

}  // namespace

std::unique_ptr<ExtraService> StoredService::makeService() const {
    using Maker = std::unique_ptr<ExtraService> (*)(const StoredService&);
    static const QHash<QString, Maker> kinds = {
        {QStringLiteral("mysql"), &make<MySQL>},
        {QStringLiteral("mariadb"), &make<Mariadb>},
        {QStringLiteral("postgresql"), &make<PostgreSQL>},
        {QStringLiteral("mongodb"), &make<MongoDB>},
        {QStringLiteral("redis"), &make<Redis>},
        {QStringLiteral("valkey"), &make<Valkey>},
        {QStringLiteral("meilisearch"), &make<Meilisearch>},
        {QStringLiteral("typesense"), &make<Typesense>},
        {QStringLiteral("minio"), &make<MinIO>},
        {QStringLiteral("rustfs"), &make<RustFS>},
        {QStringLiteral("sorvan"), &make<Sorvan>},
    };
    // For a type that is no key, such as "MySQL" with capitals, value() gives a null pointer, so
    // the caller gets a null service.
    const Maker maker = kinds.value(type.rawValue);
    return maker ? maker(*this) : nullptr;
}

}  // namespace plix
