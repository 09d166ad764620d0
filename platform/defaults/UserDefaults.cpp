/*
 * Holds the defaults as a map in memory, filled from a property-list file and written back whole
 * on each change. fromNode() and toNode() convert between libplist trees and QVariant. Readers go
 * through object(), which copies one value out under the mutex, and then convert that copy without
 * the lock. set() changes the map first and then either writes the file or passes the change to
 * the sink. Methods ending in Locked expect the caller to hold m_mutex, which is not recursive, so
 * they must not call the public ones.
 */
#include "platform/defaults/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <cmath>
#include <plist/plist.h>

#include "PlixBuildInfo.h"

namespace platform {
namespace {

// Property-list dates count seconds from 2001-01-01 UTC.
const QDateTime& referenceDate() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

// Builds a QVariant tree that owns its data, so the plist tree can be freed afterwards. It yields
// qint64, double and QVariantList, never int, float or QStringList, and the typed readers rely on
// that.
QVariant fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return QVariant(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        char* v = nullptr;
        plist_get_string_val(node, &v);
        // The string getter allocates a copy, which is why it is freed after the conversion; the
        // same goes for the data getter below.
        QString s = QString::fromUtf8(v ? v : "");
        free(v);
        return QVariant(s);
    }
    case PLIST_DATA: {
        char* v = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &v, &length);
        QByteArray bytes(v ? v : "", static_cast<qsizetype>(length));
        free(v);
        return QVariant(bytes);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Widened to 64 bits before multiplying: in 32 bits, seconds times 1000 would overflow
        // less than 25 days from the reference date.
        return QVariant(referenceDate().addMSecs(qint64(sec) * 1000 + usec / 1000));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) list.append(fromNode(plist_array_get_item(node, i)));
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary. Each key is a copy to be freed here,
            // while the value still belongs to the tree and must not be.
            if (!key) break;
            map.insert(QString::fromUtf8(key), fromNode(value));
            free(key);
        }
        free(it);
        return QVariant(map);
    }
    default: return {};
    }
}

// The caller owns the returned node. Null means the value has no form in the file, and the
// containers below leave such members out.
plist_t toNode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        qint64 v = value.toLongLong();
        // libplist stores integers unsigned; a negative one is kept as a real so its value survives.
        return v >= 0 ? plist_new_uint(static_cast<uint64_t>(v)) : plist_new_real(static_cast<double>(v));
    }
    case QMetaType::Double:
    case QMetaType::Float: return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        QByteArray b = value.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QDateTime: {
        qint64 ms = referenceDate().msecsTo(value.toDateTime());
        // Rounds down, so that the fraction is never negative. For 1.5 s before the reference
        // date, ms is -1500 and sec is -((1500 + 999) / 1000) = -2; the remainder of 500 ms
        // becomes 500000 microseconds. Plain division would give -1 and a negative fraction.
        qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>((ms - sec * 1000) * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            // Adding a node hands it over to its container, so freeing the root later frees the
            // whole tree.
            if (plist_t node = toNode(item)) plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (plist_t node = toNode(it.value())) plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    default:
        if (value.canConvert<QString>()) return plist_new_string(value.toString().toUtf8().constData());
        return nullptr;
    }
}

}  // namespace

UserDefaults::UserDefaults(QString filePath) : m_path(std::move(filePath)) {
    QMutexLocker lock(&m_mutex);
    loadLocked();
}

// An empty XDG_CONFIG_HOME counts as unset. For a domain "app" and a home of /home/u the result is
// /home/u/.config/plix/app.plist.
QString UserDefaults::standardFilePath(const QString& domain) {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + "/.config";
    return config + "/plix/" + domain + ".plist";
}

UserDefaults& UserDefaults::standard() {
    // Never destroyed: worker threads that run until the process ends (the Studio host's queue among them) read and
    // write it, and its destruction among the statics at exit would free its map and lock under them. Every change
    // is written at once, so nothing is left to save at the end.
    static auto* defaults = new UserDefaults(standardFilePath(QStringLiteral(PLIX_BUNDLE_IDENTIFIER)));
    return *defaults;
}

// Works on the existing object, so references obtained from standard() earlier stay valid. Path,
// sink and values change under one lock, so no other thread can write the old values to the new
// path.
void UserDefaults::reopenStandard() {
    UserDefaults& defaults = standard();
    QMutexLocker lock(&defaults.m_mutex);
    defaults.m_path = standardFilePath(QStringLiteral(PLIX_BUNDLE_IDENTIFIER));
    defaults.m_sink = nullptr;
    defaults.loadLocked();
}

// The test mains call it between cases.
extern "C" void plix_test_forget_standard_defaults() { UserDefaults::reopenStandard(); }

void UserDefaults::loadLocked() {
    // Cleared before the file is opened: a missing or unreadable file, or one whose root is not a
    // dictionary, leaves the defaults empty rather than keeping old values.
    m_values.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return;
    QByteArray bytes = file.readAll();
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return;
    if (plist_get_node_type(root) == PLIST_DICT) m_values = fromNode(root).toMap();
    plist_free(root);
}

// Writes the complete map, not just the changed key. Values of types the file cannot hold are left
// out by toNode().
bool UserDefaults::writeLocked() const {
    plist_t root = toNode(QVariant(m_values));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml) return false;
    // QSaveFile does not create missing directories, and on a first run the folder may not exist
    // yet.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // The buffered bytes go out at the flush, whose failure (a full disk) the commit does not look at.
    bool ok =
        file.open(QIODevice::WriteOnly) && file.write(xml, length) == qint64(length) && file.flush() && file.commit();
    plist_to_xml_free(xml);
    return ok;
}

void UserDefaults::reload() {
    QMutexLocker lock(&m_mutex);
    loadLocked();
}

// Returns a copy, so the caller can use it after the lock is gone while other threads change the
// map.
QVariant UserDefaults::object(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

QStringList UserDefaults::keys() const {
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

// Numbers are true unless zero. Text is true for "yes" and "true" in any case and for a non-zero
// integer: "YES" and "2" are true, "no" and "0" are false.
bool UserDefaults::boolean(const QString& key) const {
    QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toDouble() != 0;
    case QMetaType::QString: {
        QString s = v.toString().toLower();
        return s == "yes" || s == "true" || s.toInt() != 0;
    }
    default: return false;
    }
}

// Double has to be accepted too: a negative integer goes into the file as a real, so -5 comes back
// as -5.0 after a reload and is turned into -5 here.
qint64 UserDefaults::integer(const QString& key) const {
    QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong: return v.toLongLong();
    // Infinity and NaN have no integer value, and converting them would be undefined behaviour, so
    // they give 0.
    case QMetaType::Double: return std::isfinite(v.toDouble()) ? static_cast<qint64>(v.toDouble()) : 0;
    case QMetaType::QString: return v.toString().toLongLong();
    default: return 0;
    }
}

double UserDefaults::real(const QString& key) const {
    QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toDouble();
    case QMetaType::QString: return v.toString().toDouble();
    default: return 0;
    }
}

// Numbers are given as their text, but a Boolean is not: true yields nothing rather than "true".
std::optional<QString> UserDefaults::string(const QString& key) const {
    QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toString();
    default: return std::nullopt;
    }
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const {
    QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& item : v.toList()) {
        // One item that is not text makes the whole list unavailable instead of being skipped. An
        // empty list is still returned as a list.
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
    QVariant stored = value;
    // Brings the value to the types fromNode() produces, so a read gives the same type whether the
    // value was just set or came from the file. An int 42 is held as qint64, and without this
    // integer() would return 0 for it, having no case for Int.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong)
        stored = QVariant(value.toLongLong());
    else if (value.typeId() == QMetaType::Float)
        stored = QVariant(value.toDouble());
    else if (value.typeId() == QMetaType::QStringList)
        stored = QVariant(value.toList());
    QMutexLocker lock(&m_mutex);
    if (!stored.isValid())
        m_values.remove(key);
    else
        m_values.insert(key, stored);
    if (!m_sink) return writeLocked();
    // A sink that reads these defaults again must not find the lock taken.
    WriteSink sink = m_sink;
    lock.unlock();
    // Runs on a copy made under the lock, so a concurrent forwardWrites() cannot replace the
    // function while it is being called. The map already holds the new value by now.
    sink(key, stored);
    return true;
}

// Passing an empty function turns forwarding off; the next set() then writes the whole map to the
// file, including values changed while forwarding.
void UserDefaults::forwardWrites(WriteSink sink) {
    QMutexLocker lock(&m_mutex);
    m_sink = std::move(sink);
}

bool UserDefaults::remove(const QString& key) { return set(key, QVariant()); }

}  // namespace platform
