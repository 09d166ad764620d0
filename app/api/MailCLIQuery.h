#pragma once
// What the command-line mail routes read of the caught mails: the list filter from the query string, the record a
// stored mail is judged by, the same filter as a store predicate (so the list is narrowed and cut in SQLite, not on
// the main thread), the list's values of the fetched mails without their bodies, and the JSON dictionaries of a
// mail in the list and in the detail reply.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <optional>

#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"
#include "platform/store/Store.h"

namespace plix {

class CDMail;

enum class MailAddressKind { to, cc, from };
// "to", "toCC", "from": the type text of the stored address.
QString storedAddressType(MailAddressKind kind);

struct MailCLIQuery {
    std::optional<QString> mailbox;
    std::optional<QString> to;
    std::optional<QString> from;
    std::optional<QString> subject;
    std::optional<QDateTime> since;
    int limit = 50;

    static constexpr int defaultLimit = 50;
    static constexpr int maxLimit = 500;

    // The query pairs as the request carries them (undecoded).
    static MailCLIQuery parse(const platform::http::Pairs& pairs);
    friend bool operator==(const MailCLIQuery&, const MailCLIQuery&) = default;
};

struct MailCLIRecord {
    QString id;
    QString mailbox;
    QString subject;
    std::optional<QDateTime> date;
    QStringList from;
    QStringList to;
    QStringList cc;

    static MailCLIRecord make(const CDMail& mail);
    friend bool operator==(const MailCLIRecord&, const MailCLIRecord&) = default;
};

// One stored address as the list reads it.
struct MailAddressValues {
    std::optional<QString> type;
    std::optional<QString> name;
    std::optional<QString> address;
};

// What the list shows of a mail: its short attributes, its addresses in store order, the number of attachments.
struct MailSummary {
    std::optional<QString> id;
    std::optional<QString> messageId;
    std::optional<QString> mailbox;
    std::optional<QString> subject;
    std::optional<QDateTime> date;
    QList<MailAddressValues> addresses;
    qint64 attachments = 0;

    static MailSummary make(const CDMail& mail);
};

// The summaries of the mails the request fetches (of "CDMail"), in its order. Three statements whatever the number
// of mails, and no body is read.
std::expected<QList<MailSummary>, platform::store::Error> fetchMailSummaries(platform::store::Context& context,
                                                                             platform::store::FetchRequest request);

// The kept records in input order, cut to the query's limit.
QList<MailCLIRecord> filterMailRecords(const MailCLIQuery& query, const QList<MailCLIRecord>& records);
// The same criteria for the store (without the limit): a mail matches exactly when its record passes the filter,
// except that a mailbox criterion looks at the stored mailbox, which a mail stored without one does not have.
platform::store::Predicate mailCLIPredicate(const MailCLIQuery& query);

bool anyContainsIgnoringCase(const QStringList& texts, const QString& needle);
// "Name <address>", or the address alone when the name is empty.
QString mailAddressDisplay(const QString& name, const QString& address);

// Seconds since 1970 (C syntax), else an internet date-time with or without fractional seconds.
std::optional<QDateTime> parseCLIDate(const QString& text);
// Internet date-time in UTC with "Z", no fractional seconds.
QString cliDateText(const QDateTime& date);
// Integer with an optional sign, digits only, no overflow.
std::optional<qint64> parseCLIInteger(const QString& text);
// "+" as space, then percent escapes (the text before when they do not decode), then trimmed.
QString decodeCLIQueryValue(const std::string& raw);

platform::json::Value mailAddressDictionaries(const CDMail& mail, MailAddressKind kind);
platform::json::Value mailHeaderDictionaries(const CDMail& mail);
platform::json::Value mailAttachmentDictionaries(const CDMail& mail);
platform::json::Value mailSummaryDictionary(const MailSummary& mail);
platform::json::Value mailSummaryDictionary(const CDMail& mail);
platform::json::Value mailDetailDictionary(const CDMail& mail);

// The mail id as shown: every "id_" removed.
QString shownMailID(const QString& storedID);
// Trimmed, with "id_" put in front unless it is there.
QString normalisedMailID(const QString& id);

}  // namespace plix
