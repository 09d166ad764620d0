// The project file (plix.yml) of a cloned repository on arbitrary bytes: no crash, no runaway on deep or aliased
// documents, and every service port that loads reads as a port or as none.
#include <cstdint>
#include <cstdlib>

#include "app/newsite/CloneSetup.h"
#include "app/services/ServiceKinds.h"

// The file is fuzzed without the services' library, whose table would bring every service class along: a few of
// its kinds stand in for the types a manifest may list.
const QStringList& plix::serviceKindTypes() {
    static const QStringList types{QStringLiteral("mysql"), QStringLiteral("redis"), QStringLiteral("typesense")};
    return types;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = plix::parseManifest(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!manifest) return 0;
    const QMap<QString, QString> environment{{QStringLiteral("DB_PORT"), QStringLiteral("3307")}};
    for (const auto& service : manifest->services) {
        if (service.type.isEmpty()) std::abort();
        if (service.port) (void)plix::parseManifestPort(*service.port, environment);
    }
    if (manifest->name && manifest->name->trimmed() != *manifest->name) std::abort();
    return 0;
}
