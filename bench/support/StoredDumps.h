#pragma once
// Dumps as a busy site's requests leave them in the store, for benches that weigh a large store.
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include "app/mail/PersistenceController.h"

namespace plixbench {

// Inserts `count` dumps through `context`, saved in transactions of 5,000; false when a save failed.
inline bool insertDumps(platform::store::Context& context, int count) {
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < count; ++i) {
        auto dump = context.insert<plix::CDDump>();
        dump->setDump_id(QStringLiteral("dump_%1").arg(i));
        dump->setRequest_id(QStringLiteral("request_%1").arg(i / 10));
        dump->setContent(QStringLiteral("array:2 [\n  \"order\" => %1\n]").arg(i) + QString(300, ' '));
        dump->setDate(start.addSecs(qint64(i) * 30));
        dump->setLocation(QStringLiteral("/home/dev/Sites/shop/app/Orders.php:%1").arg(10 + i % 90));
        dump->setSite_name(QStringLiteral("shop"));
        dump->setSite_path(QStringLiteral("/home/dev/Sites/shop"));
        if ((i + 1) % 5000 == 0 && !context.save()) return false;
    }
    return context.save().has_value();
}

}  // namespace plixbench
