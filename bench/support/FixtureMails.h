#pragma once
// 10,000 stored mails in four mailboxes, a minute apart, each with bodies of a few KiB, three addresses and a
// header, for the mail benchmarks. Stored in the application's store, saved in one transaction.
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <utility>

#include "app/mail/PersistenceController.h"

namespace plixbench {

inline constexpr int fixtureMailCount = 10000;

// Address records of the mail, of those types ("from", "to", "toCC"), all under one name.
inline void addFixtureAddresses(const std::shared_ptr<plix::CDMail>& mail, const QString& name,
                                std::initializer_list<std::pair<const char*, QString>> addresses) {
    auto& context = plix::PersistenceController::shared().container.viewContext();
    for (const auto& [type, address] : addresses) {
        auto record = context.insert<plix::CDMailAddress>();
        record->setType(QString::fromLatin1(type));
        record->setName(name);
        record->setAddress(address);
        record->setMail(mail);
    }
}

inline void storeFixtureMails() {
    using namespace plix;
    auto& context = PersistenceController::shared().container.viewContext();
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QStringList mailboxes{"Default", "Orders", "Newsletter", "Support"};
    for (int i = 0; i < fixtureMailCount; ++i) {
        auto mail = context.insert<CDMail>();
        mail->setId(QStringLiteral("id_%1").arg(i));
        mail->setMessageId(QStringLiteral("<%1@shop.test>").arg(i));
        mail->setMailbox(mailboxes[i % mailboxes.size()]);
        mail->setSubject(QStringLiteral("Order %1 %2").arg(i).arg(i % 10 == 0 ? "shipped" : "received"));
        mail->setDate(start.addSecs(i * 60));
        mail->setText(QString(2000, 'x'));
        mail->setHtml(QStringLiteral("<p>%1</p>").arg(QString(4000, 'y')));
        addFixtureAddresses(mail, QStringLiteral("Customer %1").arg(i % 500),
                            {{"from", QStringLiteral("shop@shop.test")},
                             {"to", QStringLiteral("customer%1@mail.test").arg(i % 500)},
                             {"toCC", QStringLiteral("archive@shop.test")}});
        auto header = context.insert<CDMailHeader>();
        header->setKey(QStringLiteral("X-Mailer"));
        header->setLine(QStringLiteral("shop"));
        header->setMail(mail);
    }
    if (!context.save()) std::abort();
}

}  // namespace plixbench
