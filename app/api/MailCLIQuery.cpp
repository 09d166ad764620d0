/*
 * Turns command-line mail queries into searches and stored mails into the JSON they are answered
 * with. Raw query pairs are decoded into a MailCLIQuery, which either becomes a store predicate or
 * filters records already in memory. Matching mails are shown as summaries, built from one mail
 * object or in bulk from a few value fetches, and a single mail can be shown in full detail. Both
 * summary paths end in the same address grouping and the same dictionary builder, so their JSON
 * has the same shape.
 */
#include "app/api/MailCLIQuery.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/api/ApiReplies.h"
#include "app/mail/MailFetch.h"
#include "app/mail/PersistenceController.h"
#include "app/mail/MailSourceFiles.h"

namespace plix {
namespace {

using Json = platform::json::Value;

// An absent text and an empty one both come out as "", so the JSON does not tell them apart.
std::string utf8(const std::optional<QString>& text) { return text.value_or(QString()).toStdString(); }

// Ascending by a key's text in Unicode scalar order (the order of UTF-8 bytes).
void sortByText(Json& array, const char* key) {
    // Every element must hold a string under the key, since the comparison takes a reference to
    // it. Elements with equal texts keep their order.
    std::stable_sort(array.begin(), array.end(), [key](const Json& a, const Json& b) {
        return a[key].get_ref<const std::string&>() < b[key].get_ref<const std::string&>();
    });
}

// Picks the addresses of one kind by their stored type text; an address without a type belongs to
// no kind. The result is ordered by address, and equal addresses stay in the order given.
Json addressDictionaries(const QList<MailAddressValues>& addresses, MailAddressKind kind) {
    const QString type = storedAddressType(kind);
    std::vector<std::pair<std::string, std::string>> kept;  // address, name
    for (const MailAddressValues& address : addresses)
        if (address.type == type) kept.emplace_back(utf8(address.address), utf8(address.name));
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::array();
    for (auto& [address, name] : kept) {
        Json dictionary = Json::object();
        dictionary.emplace("address", std::move(address));
        dictionary.emplace("name", std::move(name));
        out.push_back(std::move(dictionary));
    }
    return out;
}

QList<MailAddressValues> addressValues(const QList<std::shared_ptr<CDMailAddress>>& addresses) {
    QList<MailAddressValues> values;
    for (const auto& address : addresses) values.append({address->type(), address->name(), address->address()});
    return values;
}

// An invalid variant means the store holds no value, which stays distinct from a stored empty
// text.
std::optional<QString> optionalText(const QVariant& value) {
    return value.isValid() ? std::optional(value.toString()) : std::nullopt;
}

}  // namespace

// These are the texts in the store, not the JSON keys: a cc address is stored as "toCC" but shown
// under "cc".
QString storedAddressType(MailAddressKind kind) {
    switch (kind) {
    case MailAddressKind::to: return QStringLiteral("to");
    case MailAddressKind::cc: return QStringLiteral("toCC");
    case MailAddressKind::from: return QStringLiteral("from");
    }
    return {};
}

// When form decoding fails, the raw bytes are read as UTF-8 with each plus as a space and percent
// signs left as they are. Trimming comes last, so spaces that came from pluses go too: in that
// fallback "+a+" gives "a".
QString decodeCLIQueryValue(const std::string& raw) {
    const QByteArray bytes = QByteArray::fromStdString(raw);
    std::optional<QString> decoded = api::formDecode(bytes);
    QString text = decoded ? *decoded : QString::fromUtf8(bytes).replace('+', ' ');
    return text.trimmed();
}

// Accepts one optional sign followed by decimal digits up to the end of the text. An empty text, a
// lone "+", "12x", "+-5" and values outside 64 bits give nothing. The magnitude is read unsigned
// because the lowest negative number has one that qint64 cannot hold.
std::optional<qint64> parseCLIInteger(const QString& text) {
    const std::string s = text.toStdString();
    std::size_t start = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        start = 1;
    }
    if (start == s.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(s.data() + start, s.data() + s.size(), magnitude);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<qint64>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<qint64>::max());
    if (magnitude > limit) return std::nullopt;
    // The negation happens in unsigned arithmetic, where it wraps: 5 becomes 2^64 - 5, which
    // converts to -5. Negating as qint64 would overflow for the lowest value.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// Reads either seconds since the epoch, so "1.5" is 1500 ms, or a full internet date with its
// zone, so "2024-01-02T03:04:05+02:00" is 01:04:05 UTC. A date does not pass as a number because
// strtod stops at its first hyphen.
std::optional<QDateTime> parseCLIDate(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const std::string s = text.toStdString();
    char* end = nullptr;
    const double seconds = std::strtod(s.c_str(), &end);
    // strtod skips leading white space and reads "inf" and "nan"; neither is a number of seconds here.
    if (end == s.c_str() + s.size() && !std::isspace(static_cast<unsigned char>(s[0])) && std::isfinite(seconds))
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), QTimeZone::utc());
    // The zone is compulsory in the pattern; Qt would read a date without one as local time, and
    // the result would depend on the machine.
    static const QRegularExpression internet(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d[Tt]\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?([Zz]|[+-]\\d\\d:?\\d\\d)$"));
    if (!internet.match(text).hasMatch()) return std::nullopt;
    // The pattern checks digits only, so a month 13 gets this far and is turned away by isValid.
    // Upper-casing covers the "t" and "z" that the pattern lets through.
    QDateTime date = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

// The "Z" is a quoted literal that Qt does not compute, so the conversion to UTC has to come
// first. Fractions of a second are dropped.
QString cliDateText(const QDateTime& date) { return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

// Empty values and unknown names are skipped, and for a repeated name the last non-empty value
// counts. A "since" that cannot be read leaves the query without a date bound.
MailCLIQuery MailCLIQuery::parse(const platform::http::Pairs& pairs) {
    MailCLIQuery query;
    for (const auto& [name, raw] : pairs) {
        const QString value = decodeCLIQueryValue(raw);
        if (value.isEmpty()) continue;
        if (name == "mailbox")
            query.mailbox = value;
        else if (name == "to")
            query.to = value;
        else if (name == "from")
            query.from = value;
        else if (name == "subject")
            query.subject = value;
        else if (name == "since")
            query.since = parseCLIDate(value);
        else if (name == "limit") {
            // Unreadable numbers and those below 1 give the default, larger ones are cut to
            // maxLimit. The comparison is made in 64 bits, before the narrowing to int, so a huge
            // number cannot wrap.
            const std::optional<qint64> n = parseCLIInteger(value);
            query.limit = !n || *n < 1 ? defaultLimit : int(std::min<qint64>(*n, maxLimit));
        }
    }
    return query;
}

// With the name Ann the text is "Ann <address>", without a name the bare address. The address
// filters search this form, so a change here also changes what they find.
QString mailAddressDisplay(const QString& name, const QString& address) {
    return name.isEmpty() ? address : name + " <" + address + '>';
}

MailCLIRecord MailCLIRecord::make(const CDMail& mail) {
    MailCLIRecord record;
    record.id = mail.id().value_or(QString());
    // A mail stored without a mailbox becomes "Default" here, so filterMailRecords does find it by
    // that name, unlike the store predicate.
    record.mailbox = mail.mailbox().value_or(QStringLiteral("Default"));
    record.subject = mail.subject().value_or(QString());
    record.date = mail.date();
    const QList<MailAddressValues> addresses = addressValues(mail.mail_addresses());
    auto displays = [&](MailAddressKind kind) {
        QStringList out;
        // Going through the dictionaries gives these lists the same selection and address order as
        // the JSON.
        for (const Json& address : addressDictionaries(addresses, kind))
            out << mailAddressDisplay(QString::fromStdString(address["name"].get<std::string>()),
                                      QString::fromStdString(address["address"].get<std::string>()));
        return out;
    };
    record.from = displays(MailAddressKind::from);
    record.to = displays(MailAddressKind::to);
    record.cc = displays(MailAddressKind::cc);
    return record;
}

bool anyContainsIgnoringCase(const QStringList& texts, const QString& needle) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& text) { return text.contains(needle, Qt::CaseInsensitive); });
}

// Every condition that is set must hold, and the kept records stay in the order given. "to" also
// searches the cc addresses. A mail dated exactly at "since" is kept, one without a date is
// dropped once "since" is set.
QList<MailCLIRecord> filterMailRecords(const MailCLIQuery& query, const QList<MailCLIRecord>& records) {
    QList<MailCLIRecord> kept;
    for (const MailCLIRecord& record : records) {
        // The limit counts kept records, not examined ones, so the loop goes on past mismatches
        // until enough are found.
        if (kept.size() >= query.limit) break;
        if (query.mailbox && QString::compare(record.mailbox, *query.mailbox, Qt::CaseInsensitive) != 0) continue;
        if (query.to && !anyContainsIgnoringCase(record.to + record.cc, *query.to)) continue;
        if (query.from && !anyContainsIgnoringCase(record.from, *query.from)) continue;
        if (query.subject && !record.subject.contains(*query.subject, Qt::CaseInsensitive)) continue;
        if (query.since && (!record.date || *record.date < *query.since)) continue;
        kept.append(record);
    }
    return kept;
}

// Builds the same kind of search for the store. The query's limit is not part of the predicate, so
// the caller has to apply it to the fetch. A query without conditions matches every mail.
platform::store::Predicate mailCLIPredicate(const MailCLIQuery& query) {
    using platform::store::Predicate;
    QList<Predicate> parts;
    // The list narrows by the stored mailbox, so a mail stored without one is not found by "Default".
    if (query.mailbox) parts << Predicate::equalsIgnoringCase(QStringLiteral("mailbox"), *query.mailbox);
    auto addressContains = [](QStringList types, QString needle) {
        // Without a space or an angle bracket the needle cannot span name and address of the shown form, so the
        // store can test the two texts on their own; otherwise the shown form itself is tested.
        if (!needle.contains(' ') && !needle.contains('<') && !needle.contains('>')) {
            QList<Predicate> kinds;
            for (const QString& type : types) kinds << Predicate::equals(QStringLiteral("type"), type);
            // Type and text are tested inside one any(), so a single address must meet both: a
            // mail from Ann to Bob is not found by a "to" of "ann".
            return Predicate::any(
                QStringLiteral("mail_addresses"),
                Predicate::all(
                    {Predicate::anyOf(kinds),
                     Predicate::anyOf({Predicate::containsIgnoringCase(QStringLiteral("name"), needle),
                                       Predicate::containsIgnoringCase(QStringLiteral("address"), needle)})}));
        }
        // The test captures types and needle by value because the predicate is used after this
        // lambda has returned.
        return Predicate::any(
            QStringLiteral("mail_addresses"),
            Predicate::satisfies(
                {QStringLiteral("type"), QStringLiteral("name"), QStringLiteral("address")},
                [types, needle](const QVariantList& v) {
                    // The values arrive in the order of the keys listed above: type, name,
                    // address. A missing name reads as empty, so the shown form is then the
                    // address alone.
                    return v[0].isValid() && types.contains(v[0].toString()) &&
                           mailAddressDisplay(v[1].toString(), v[2].toString()).contains(needle, Qt::CaseInsensitive);
                }));
    };
    if (query.to)
        parts << addressContains({storedAddressType(MailAddressKind::to), storedAddressType(MailAddressKind::cc)},
                                 *query.to);
    if (query.from) parts << addressContains({storedAddressType(MailAddressKind::from)}, *query.from);
    if (query.subject) parts << Predicate::containsIgnoringCase(QStringLiteral("subject"), *query.subject);
    if (query.since) parts << Predicate::atLeast(QStringLiteral("date"), *query.since);
    return parts.isEmpty() ? Predicate::truePredicate() : Predicate::all(parts);
}

Json mailAddressDictionaries(const CDMail& mail, MailAddressKind kind) {
    return addressDictionaries(addressValues(mail.mail_addresses()), kind);
}

// The headers keep the order headerSet gives; only the detail view sorts them.
Json mailHeaderDictionaries(const CDMail& mail) {
    Json out = Json::array();
    for (const auto& header : headerSet(mail))
        out.push_back(Json{{"key", utf8(header->key())}, {"line", utf8(header->line())}});
    return out;
}

// The size is stored as text; one that is missing or not an integer is given as 0.
Json mailAttachmentDictionaries(const CDMail& mail) {
    Json out = Json::array();
    for (const auto& attachment : mail.mail_attachments()) {
        // One replace pass halves a longer run of slashes, so it repeats until no pair is left:
        // "a////b" becomes "a//b", then "a/b".
        QString path = attachment->stored_filename().value_or(QString());
        while (path.contains(QStringLiteral("//"))) path.replace(QStringLiteral("//"), QStringLiteral("/"));
        out.push_back(Json{{"filename", utf8(attachment->filename())},
                           {"contentType", utf8(attachment->content_type())},
                           {"size", parseCLIInteger(attachment->size().value_or(QString())).value_or(0)},
                           {"path", path.toStdString()}});
    }
    return out;
}

QString shownMailID(const QString& storedID) { return QString(storedID).remove(QStringLiteral("id_")); }

// Brings an id as shown back to its stored form: "42" becomes "id_42", and "id_42" stays as it is.
// Surrounding white space is removed first, or a padded "id_42" would get a second prefix.
QString normalisedMailID(const QString& id) {
    const QString trimmed = id.trimmed();
    return trimmed.startsWith(QStringLiteral("id_")) ? trimmed : "id_" + trimmed;
}

MailSummary MailSummary::make(const CDMail& mail) {
    return {mail.id(),
            mail.messageId(),
            mail.mailbox(),
            mail.subject(),
            mail.date(),
            addressValues(mail.mail_addresses()),
            mail.mail_attachments().size()};
}

// Lists mails with three fetches however many there are, instead of reading the relations of each
// mail. The entity name in the request is overwritten; its other settings decide which mails come
// back and in what order. If any of the fetches fails, its error is returned and no partial list.
std::expected<QList<MailSummary>, platform::store::Error> fetchMailSummaries(platform::store::Context& context,
                                                                             platform::store::FetchRequest request) {
    using platform::store::objectIDKey;
    using platform::store::Predicate;
    request.entityName = CDMail::entityName();
    auto rows =
        context.fetchValues(request, {objectIDKey(), QStringLiteral("id"), QStringLiteral("messageId"),
                                      QStringLiteral("mailbox"), QStringLiteral("subject"), QStringLiteral("date")});
    if (!rows) return std::unexpected(rows.error());
    QList<MailSummary> summaries;
    QVariantList objectIDs;
    QHash<qint64, qsizetype> position;
    for (const QVariantList& row : *rows) {
        // The size before the append is the index this mail is about to get; the part rows find
        // their mail through it.
        position.insert(row[0].toLongLong(), summaries.size());
        objectIDs << row[0];
        summaries.append({optionalText(row[1]),
                          optionalText(row[2]),
                          optionalText(row[3]),
                          optionalText(row[4]),
                          row[5].isValid() ? std::optional(row[5].toDateTime()) : std::nullopt,
                          {},
                          0});
    }
    // With no mails listed there are no parts to look up, so the two further fetches are left out.
    if (summaries.isEmpty()) return summaries;
    // The parts of all listed mails at once, grouped by mail, each mail's in row order as its relation reads them.
    const Predicate ofListed = Predicate::equalsAny(QStringLiteral("mail"), objectIDs);
    auto addresses = context.fetchValues(
        {CDMailAddress::entityName(), ofListed, {{QStringLiteral("mail"), true}}, 0},
        {QStringLiteral("mail"), QStringLiteral("type"), QStringLiteral("name"), QStringLiteral("address")});
    if (!addresses) return std::unexpected(addresses.error());
    // A lookup of an unknown mail would yield index 0 and credit the first mail, so this relies on
    // the predicate admitting only parts of listed mails.
    for (const QVariantList& row : *addresses)
        summaries[position.value(row[0].toLongLong())].addresses.append(
            {optionalText(row[1]), optionalText(row[2]), optionalText(row[3])});
    // Only the number of attachments is wanted, so each row carries just its mail and adds one to
    // that mail's count.
    auto attachments = context.fetchValues({CDMailAttachment::entityName(), ofListed, {}, 0}, {QStringLiteral("mail")});
    if (!attachments) return std::unexpected(attachments.error());
    for (const QVariantList& row : *attachments) ++summaries[position.value(row[0].toLongLong())].attachments;
    return summaries;
}

// Missing texts become "" and a missing mailbox "Default", but a missing date stays null, so a
// reader can tell that there is none. The id is shown without its stored prefix.
Json mailSummaryDictionary(const MailSummary& mail) {
    // Built member by member: an initializer list would copy every value once more.
    Json summary = Json::object();
    summary.emplace("id", shownMailID(mail.id.value_or(QString())).toStdString());
    summary.emplace("messageId", utf8(mail.messageId));
    summary.emplace("mailbox", mail.mailbox.value_or(QStringLiteral("Default")).toStdString());
    summary.emplace("subject", utf8(mail.subject));
    summary.emplace("date", mail.date ? Json(cliDateText(*mail.date).toStdString()) : Json(nullptr));
    summary.emplace("from", addressDictionaries(mail.addresses, MailAddressKind::from));
    summary.emplace("to", addressDictionaries(mail.addresses, MailAddressKind::to));
    summary.emplace("cc", addressDictionaries(mail.addresses, MailAddressKind::cc));
    summary.emplace("attachments", mail.attachments);
    return summary;
}

Json mailSummaryDictionary(const CDMail& mail) { return mailSummaryDictionary(MailSummary::make(mail)); }

// Extends the summary with the message parts, so both views agree on the fields they share.
Json mailDetailDictionary(const CDMail& mail) {
    Json detail = mailSummaryDictionary(mail);
    detail["text"] = utf8(mailPart(mail, MailPart::text));
    detail["html"] = utf8(mailPart(mail, MailPart::html));
    detail["raw"] = utf8(mailPart(mail, MailPart::raw));
    Json headers = mailHeaderDictionaries(mail);
    // The sort is stable, so several headers with the same key, such as "Received", stay in the
    // order they were read.
    sortByText(headers, "key");
    detail["headers"] = std::move(headers);
    Json attachments = mailAttachmentDictionaries(mail);
    sortByText(attachments, "filename");
    // Replaces the attachment count from the summary: under the same key, a list shows 2 where the
    // detail holds an array of two entries.
    detail["attachments"] = std::move(attachments);
    return detail;
}

}  // namespace plix
