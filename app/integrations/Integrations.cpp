#include "app/integrations/Integrations.h"

#include <QFile>

#include <cstdio>

#include "app/foundation/Paths.h"
#include "platform/defaults/PlistValues.h"

namespace plix {

using platform::defaults::PlistPtr;
using platform::defaults::plistString;

IntegrationViewModel& IntegrationViewModel::shared() {
    static auto* model = [] {
        auto* made = new IntegrationViewModel;
        made->load();
        return made;
    }();
    return *model;
}

QString IntegrationViewModel::filePath() {
    return Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir) + QStringLiteral("integrations.plist");
}

QList<Integration> IntegrationViewModel::ofType(const QString& type) const {
    QList<Integration> found;
    for (const Integration& integration : integrations_)
        if (integration.type == type) found << integration;
    return found;
}

void IntegrationViewModel::load() {
    QList<Integration> list;
    QFile file(filePath());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        plist_t parsed = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
        PlistPtr root(parsed);
        bool whole = root && plist_get_node_type(root.get()) == PLIST_ARRAY;
        for (uint32_t i = 0; whole && i < plist_array_get_size(root.get()); ++i) {
            plist_t entry = plist_array_get_item(root.get(), i);
            const auto id = plistString(entry, "id"), type = plistString(entry, "type"), name = plistString(entry, "name"),
                       email = plistString(entry, "email");
            // One record that does not decode makes the whole file undecodable.
            if (plist_get_node_type(entry) != PLIST_DICT || !id || !type || !name || !email) {
                whole = false;
                break;
            }
            list << Integration{*id, *type, *name, *email};
        }
        if (!whole) {
            std::printf("%s could not be decoded\n", qPrintable(filePath()));
            list.clear();
        }
    }
    integrations_ = list;
    emit integrationsChanged();
}

}  // namespace plix
