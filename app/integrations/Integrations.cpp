#include "app/integrations/Integrations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>

#include <cstdio>
#include <utility>

#include "app/base/ResourceFiles.h"
#include "app/base/Paths.h"
#include "app/integrations/CredentialStore.h"
#include "platform/defaults/PlistValues.h"
#include "platform/dispatch/Dispatch.h"
#include "app/integrations/Logging.h"

namespace plix {

using platform::defaults::PlistPtr;
using platform::defaults::plistString;

namespace {

const QString accessField = QStringLiteral("accessToken");
const QString refreshField = QStringLiteral("refreshToken");

// Property-list dates count seconds from 2001-01-01 UTC.
const QDateTime& referenceDate() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return epoch;
}

void setString(plist_t dict, const char* key, const QString& value) {
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

std::optional<qint64> plistInteger(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return qint64(value);
}

}  // namespace

QString Integration::idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

QByteArray encodeIntegrations(const IntegrationList& integrations) {
    PlistPtr root(plist_new_array());
    for (const auto& record : integrations) {
        plist_t dict = plist_new_dict();
        setString(dict, "id", record->idText());
        setString(dict, "type", record->type);
        setString(dict, "name", record->name);
        setString(dict, "email", record->email);
        // Negative numbers keep their two's-complement bits, as the format stores them.
        plist_dict_set_item(dict, "userId", plist_new_uint(uint64_t(record->userId)));
        if (record->expiresAt) {
            const qint64 seconds = referenceDate().secsTo(*record->expiresAt);
            plist_dict_set_item(dict, "expiresAt", plist_new_date(int32_t(seconds), 0));
        }
        if (record->organizationSlug) setString(dict, "organizationSlug", *record->organizationSlug);
        if (record->organizationName) setString(dict, "organizationName", *record->organizationName);
        plist_array_append_item(root.get(), dict);
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return bytes;
}

std::optional<QList<DecodedIntegration>> decodeIntegrations(const QByteArray& bytes, QString* error) {
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    plist_t parsed = nullptr;
    if (!bytes.isEmpty()) plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY)
        return fail(QStringLiteral("The data is not a property list of an array."));
    QList<DecodedIntegration> list;
    for (uint32_t i = 0; i < plist_array_get_size(root.get()); ++i) {
        plist_t entry = plist_array_get_item(root.get(), i);
        const QString where = QStringLiteral("Record %1: ").arg(i);
        if (plist_get_node_type(entry) != PLIST_DICT) return fail(where + QStringLiteral("not a dictionary."));
        const auto id = plistString(entry, "id"), type = plistString(entry, "type"), name = plistString(entry, "name"),
                   email = plistString(entry, "email");
        const auto userId = plistInteger(entry, "userId");
        if (!id || !type || !name || !email || !userId)
            return fail(where + QStringLiteral("a required key is missing or of another type."));
        auto record = std::make_shared<Integration>();
        record->id = QUuid::fromString(*id);
        if (record->id.isNull()) return fail(where + QStringLiteral("the id is not a UUID."));
        record->type = *type;
        record->name = *name;
        record->email = *email;
        record->userId = *userId;
        if (plist_t date = plist_dict_get_item(entry, "expiresAt")) {
            if (plist_get_node_type(date) != PLIST_DATE)
                return fail(where + QStringLiteral("expiresAt is not a date."));
            int32_t seconds = 0, micro = 0;
            plist_get_date_val(date, &seconds, &micro);
            record->expiresAt = referenceDate().addSecs(seconds);
        }
        for (auto [key, field] : {std::pair{"organizationSlug", &Integration::organizationSlug},
                                  std::pair{"organizationName", &Integration::organizationName}}) {
            if (!plist_dict_get_item(entry, key)) continue;
            const auto value = plistString(entry, key);
            if (!value) return fail(where + QString::fromLatin1(key) + QStringLiteral(" is not a string."));
            (*record).*field = *value;
        }
        list << DecodedIntegration{record, plistString(entry, "accessToken"), plistString(entry, "refreshToken")};
    }
    return list;
}

IntegrationViewModel& IntegrationViewModel::shared() {
    static auto* model = [] {
        auto* made = new IntegrationViewModel(defaultFilePath());
        // Whoever asks first makes it (the Studio's queue may); it lives on the main thread, where its list changes.
        if (QCoreApplication* application = QCoreApplication::instance()) made->moveToThread(application->thread());
        return made;
    }();
    return *model;
}

QString IntegrationViewModel::defaultFilePath() {
    return Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir) +
           QStringLiteral("integrations.plist");
}

IntegrationViewModel::IntegrationViewModel(QString filePath, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)) {
    load();
}

IntegrationList IntegrationViewModel::ofType(const QString& type) const {
    IntegrationList found;
    for (const auto& integration : integrations_)
        if (integration->type == type) found << integration;
    return found;
}

IntegrationList IntegrationViewModel::snapshot() const {
    std::lock_guard guard(publishedLock_);
    return published_;
}

void IntegrationViewModel::publish() {
    std::lock_guard guard(publishedLock_);
    published_ = integrations_;
}

void IntegrationViewModel::observe(QObject* context, std::function<void(const IntegrationList&)> observer) {
    observer(integrations_);
    connect(this, &IntegrationViewModel::integrationsChanged, context,
            [observer](const IntegrationList& list) { observer(list); });
}

void IntegrationViewModel::load() {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcIntegrations, "%s", qPrintable(file.errorString() + QStringLiteral(": ") + filePath_));
        return;
    }
    QString error;
    const auto decoded = decodeIntegrations(file.readAll(), &error);
    if (!decoded) {
        qCInfo(lcIntegrations, "%s could not be decoded: %s", qPrintable(filePath_), qPrintable(error));
        setAside_ = true;
        return;
    }
    // The list is taken up once every token is read; changes queued meanwhile wait for it.
    struct Reading {
        IntegrationList list;
        int pending = 1;
    };
    auto reading = std::make_shared<Reading>();
    loading_ = true;
    QPointer self(this);
    auto settled = [self, reading] {
        if (--reading->pending > 0 || !self) return;
        self->integrations_ = reading->list;
        self->loading_ = false;
        self->publish();
        emit self->integrationsChanged(self->integrations_);
        for (auto& change : std::exchange(self->afterLoad_, {})) change();
    };
    CredentialStore& store = CredentialStore::shared();
    for (const DecodedIntegration& entry : *decoded) {
        const QString id = entry.integration->idText();
        for (auto [field, legacy, token] :
             {std::tuple{accessField, &entry.accessToken, &entry.integration->accessToken},
              std::tuple{refreshField, &entry.refreshToken, &entry.integration->refreshToken}}) {
            const QString key = CredentialStore::recordKey(id, field);
            if (*legacy) {
                *token = **legacy;
                unmoved_.insert(entry.integration->id);
                continue;
            }
            ++reading->pending;
            store.read(key, [self, settled, key, token](std::optional<QString> stored) {
                if (self && stored) {
                    *token = *stored;
                    self->inKeyring_.insert(key, *stored);
                }
                settled();
            });
        }
        reading->list << entry.integration;
    }
    settled();
}

void IntegrationViewModel::save(std::shared_ptr<Integration> integration) {
    QPointer self(this);
    platform::dispatch::mainAsync([self, integration] {
        if (self) self->applySave(integration);
    });
}

void IntegrationViewModel::remove(std::shared_ptr<Integration> integration) {
    QPointer self(this);
    platform::dispatch::mainAsync([self, integration] {
        if (self) self->applyRemove(integration);
    });
}

void IntegrationViewModel::applySave(const std::shared_ptr<Integration>& integration) {
    if (loading_) return afterLoad_.push_back([this, integration] { applySave(integration); });
    auto found = std::find_if(integrations_.begin(), integrations_.end(),
                              [&](const auto& r) { return r->id == integration->id; });
    if (found != integrations_.end())
        *found = integration;
    else
        integrations_ << integration;
    publish();
    emit integrationsChanged(integrations_);
    writeTokens(*integration);
    persist();
}

void IntegrationViewModel::applyRemove(const std::shared_ptr<Integration>& integration) {
    if (loading_) return afterLoad_.push_back([this, integration] { applyRemove(integration); });
    auto found = std::find_if(integrations_.begin(), integrations_.end(),
                              [&](const auto& r) { return r->id == integration->id; });
    if (found == integrations_.end()) return;
    const QString id = (*found)->idText();
    integrations_.erase(found);
    CredentialStore& store = CredentialStore::shared();
    for (const QString& field : {accessField, refreshField}) {
        const QString key = CredentialStore::recordKey(id, field);
        store.remove(key);
        inKeyring_.remove(key);
    }
    unmoved_.remove(integration->id);
    publish();
    emit integrationsChanged(integrations_);
    persist();
}

// Only what differs from the keyring reaches it: each item is a keyring job, and a load's sync saves the record
// it already holds. The item counts as written at once; a failed write forgets it again, unless a newer value took
// its place meanwhile.
void IntegrationViewModel::writeTokens(const Integration& record) {
    CredentialStore& store = CredentialStore::shared();
    for (auto [field, token] :
         {std::pair{accessField, &record.accessToken}, std::pair{refreshField, &record.refreshToken}}) {
        const QString key = CredentialStore::recordKey(record.idText(), field);
        const auto known = inKeyring_.constFind(key);
        if (token->isEmpty()) {
            if (known == inKeyring_.cend() && !unmoved_.contains(record.id)) continue;
            store.remove(key);
            inKeyring_.remove(key);
        } else if (known == inKeyring_.cend() || *known != *token) {
            inKeyring_.insert(key, *token);
            store.write(
                key, *token,
                [self = QPointer(this), key, secret = *token, field = field, id = record.idText()](bool stored) {
                    if (stored) return;
                    qCInfo(lcIntegrations, "[Integrations] The %s of %s stays in memory for this run",
                           qPrintable(field), qPrintable(id));
                    if (self && self->inKeyring_.value(key) == secret) self->inKeyring_.remove(key);
                });
        }
    }
}

void IntegrationViewModel::persist() {
    // Tokens still in an old file move to the keyring before the file is written without them.
    for (const auto& record : std::as_const(integrations_))
        if (unmoved_.contains(record->id)) writeTokens(*record);
    unmoved_.clear();
    if (setAside_) {
        // The undecodable file is kept for the user, under a name no later write takes.
        QString aside = filePath_ + QStringLiteral(".unreadable");
        if (QFileInfo::exists(aside))
            aside += QDateTime::currentDateTimeUtc().toString(QStringLiteral("'-'yyyyMMdd'T'HHmmss'Z'"));
        if (QFile::exists(filePath_) && !QFile::rename(filePath_, aside)) {
            qCInfo(lcIntegrations, "%s could not be moved aside; it is not replaced", qPrintable(filePath_));
            return setWriteError(QStringLiteral("%1 does not decode and could not be moved aside").arg(filePath_));
        }
        setAside_ = false;
    }
    QString error;
    if (!replaceFile(filePath_, encodeIntegrations(integrations_), &error)) {
        qCInfo(lcIntegrations, "%s could not be written: %s", qPrintable(filePath_), qPrintable(error));
        return setWriteError(filePath_ + QStringLiteral(": ") + error);
    }
    setWriteError(std::nullopt);
}

void IntegrationViewModel::setWriteError(const std::optional<QString>& error) {
    if (writeError_ == error) return;
    writeError_ = error;
    emit writeErrorChanged();
}

}  // namespace plix
