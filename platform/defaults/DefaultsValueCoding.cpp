/*
 * Translates between QVariant and a tagged JSON form in both directions. encode() and decode()
 * call themselves for the members of lists and dictionaries, with decode() checking the wrapper
 * and decodeTagged() the content. The two sides differ in strictness: the encoder drops what it
 * cannot represent, while the decoder refuses a whole message for one bad member. Nothing is
 * shared between calls.
 */
#include "platform/defaults/DefaultsValueCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <cmath>

namespace platform {
namespace {

// Deeper than any file of defaults goes; a message nested deeper is refused rather than followed down the stack.
constexpr int maximumDepth = 64;

QJsonValue tagged(const char* type, const QJsonValue& value) { return QJsonObject{{QLatin1String(type), value}}; }

// JSON has no numbers for these; they travel as the words the text form of a real uses.
QJsonValue realValue(double v) {
    // NaN is tested first because it compares false with everything, and the sign test below could
    // not tell it apart.
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return v;
}

// A JSON number is taken as it is, so a real of 3.0 written as 3 still comes back as a double
// thanks to its tag. For anything but a string toString() is empty, which matches no word, so true
// and null are refused; so is a number in quotes.
std::optional<double> realFrom(const QJsonValue& json) {
    if (json.isDouble()) return json.toDouble();
    const QString word = json.toString();
    if (word == u"nan") return std::nan("");
    if (word == u"inf") return INFINITY;
    if (word == u"-inf") return -INFINITY;
    return std::nullopt;
}

// Nothing for a value the defaults cannot store.
std::optional<QJsonValue> encode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return tagged("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return tagged("int", QString::number(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float: return tagged("real", realValue(value.toDouble()));
    case QMetaType::QString: return tagged("text", value.toString());
    case QMetaType::QDateTime:
        // An invalid date has no text form, so it counts as a value that cannot be stored.
        if (!value.toDateTime().isValid()) return std::nullopt;
        // Converted to UTC first, so the text ends in Z and names one instant wherever it is read:
        // 12:30:15.250 at +02:00 is written as 10:30:15.250Z.
        return tagged("date", value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case QMetaType::QByteArray: return tagged("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const QVariant& item : value.toList()) {
            // Items without an encoding are skipped, so the later ones move up: a list of 1, an
            // unstorable value and 2 arrives as 1, 2.
            if (auto encoded = encode(item)) items.append(*encoded);
        }
        return tagged("list", items);
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (auto encoded = encode(it.value())) entries.insert(it.key(), *encoded);
        }
        return tagged("dict", entries);
    }
    default:
        // The file stores other convertible values as their text.
        if (value.isValid() && value.canConvert<QString>()) return tagged("text", value.toString());
        return std::nullopt;
    }
}

// Declared ahead because decodeTagged() and decode() call each other.
std::optional<QVariant> decode(const QJsonValue& json, int depth);

std::optional<QVariant> decodeTagged(const QString& type, const QJsonValue& v, int depth) {
    if (type == u"bool") {
        if (!v.isBool()) return std::nullopt;
        return QVariant(v.toBool());
    }
    if (type == u"int") {
        // Only the digits the encoder writes: no sign of plus, no spaces, no leading zeros.
        bool ok = false;
        // Printing the number again and comparing catches every other spelling: "01" parses as 1,
        // prints as "1" and is refused. Digits beyond 64 bits already fail through ok.
        const qint64 number = v.toString().toLongLong(&ok);
        if (!v.isString() || !ok || QString::number(number) != v.toString()) return std::nullopt;
        return QVariant(number);
    }
    if (type == u"real") {
        auto number = realFrom(v);
        if (!number) return std::nullopt;
        return QVariant(*number);
    }
    if (type == u"text") {
        if (!v.isString()) return std::nullopt;
        return QVariant(v.toString());
    }
    if (type == u"date") {
        const QDateTime when = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        // A time without its zone would be read in the local one.
        if (!v.isString() || !when.isValid() || when.timeSpec() == Qt::LocalTime) return std::nullopt;
        // An offset such as +02:00 is accepted, but the result is always handed on in UTC.
        return QVariant(when.toUTC());
    }
    if (type == u"data") {
        if (!v.isString()) return std::nullopt;
        // The aborting mode refuses stray characters, which the default mode would skip, giving
        // other bytes without an error.
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes) return std::nullopt;
        return QVariant(*bytes);
    }
    if (type == u"list") {
        if (!v.isArray()) return std::nullopt;
        QVariantList items;
        for (const QJsonValue item : v.toArray()) {
            auto decoded = decode(item, depth + 1);
            // A null item decodes successfully to an invalid QVariant. That is a removal, which
            // means something only at the top level, so inside a list it makes the whole message
            // fail.
            if (!decoded || !decoded->isValid()) return std::nullopt;
            items.append(*decoded);
        }
        return QVariant(items);
    }
    if (type == u"dict") {
        if (!v.isObject()) return std::nullopt;
        QVariantMap entries;
        const QJsonObject object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto decoded = decode(it.value(), depth + 1);
            if (!decoded || !decoded->isValid()) return std::nullopt;
            entries.insert(it.key(), *decoded);
        }
        return QVariant(entries);
    }
    return std::nullopt;
}

// Depth counts the containers around this value, starting at 0. A value inside 64 nested lists is
// still read; inside 65 it is refused, which bounds the recursion whatever the input.
std::optional<QVariant> decode(const QJsonValue& json, int depth) {
    if (json.isNull()) return QVariant();
    if (!json.isObject() || depth > maximumDepth) return std::nullopt;
    const QJsonObject object = json.toObject();
    // Exactly one member, since its key is the type: {} names none, and two members would leave
    // the choice open.
    if (object.size() != 1) return std::nullopt;
    return decodeTagged(object.begin().key(), object.begin().value(), depth);
}

}  // namespace

// Turns "cannot be stored" into null, so the receiver sees such a value as a removal of the key.
QJsonValue encodeDefaultsValue(const QVariant& value) { return encode(value).value_or(QJsonValue::Null); }

std::optional<QVariant> decodeDefaultsValue(const QJsonValue& json) { return decode(json, 0); }

}  // namespace platform
