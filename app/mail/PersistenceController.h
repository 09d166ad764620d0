#pragma once
// The store of caught mails and of dumps: one container named "PlixCoreData" in the base folder, its entity
// classes, and the one store-wide operation, deleting every object of an entity.
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "platform/store/Store.h"

namespace plix {

// Typed access to a text or date attribute stored under its model name.
#define PLIX_TEXT_ATTRIBUTE(getter, setter, key)                                               \
    std::optional<QString> getter() const { return ManagedObject::text(QStringLiteral(key)); } \
    void setter(const std::optional<QString>& v) { ManagedObject::setText(QStringLiteral(key), v); }
#define PLIX_DATE_ATTRIBUTE(getter, setter, key)                                                 \
    std::optional<QDateTime> getter() const { return ManagedObject::date(QStringLiteral(key)); } \
    void setter(const std::optional<QDateTime>& v) { ManagedObject::setDate(QStringLiteral(key), v); }

class CDMail;
class CDSite;

class CDMailAddress : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDMailAddress"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(type, setType, "type")
    PLIX_TEXT_ATTRIBUTE(name, setName, "name")
    PLIX_TEXT_ATTRIBUTE(address, setAddress, "address")
    std::shared_ptr<CDMail> mail() const;
    void setMail(const std::shared_ptr<CDMail>& mail);
};

class CDMailAttachment : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDMailAttachment"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(filename, setFilename, "filename")
    PLIX_TEXT_ATTRIBUTE(content_type, setContent_type, "content_type")
    PLIX_TEXT_ATTRIBUTE(stored_filename, setStored_filename, "stored_filename")
    PLIX_TEXT_ATTRIBUTE(size, setSize, "size")
    std::shared_ptr<CDMail> mail() const;
    void setMail(const std::shared_ptr<CDMail>& mail);
};

class CDMailHeader : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDMailHeader"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(key, setKey, "key")
    PLIX_TEXT_ATTRIBUTE(line, setLine, "line")
    std::shared_ptr<CDMail> mail() const;
    void setMail(const std::shared_ptr<CDMail>& mail);
};

class CDMail : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDMail"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(id, setId, "id")
    PLIX_TEXT_ATTRIBUTE(messageId, setMessageId, "messageId")
    PLIX_TEXT_ATTRIBUTE(subject, setSubject, "subject")
    PLIX_DATE_ATTRIBUTE(date, setDate, "date")
    PLIX_TEXT_ATTRIBUTE(date_formatted, setDate_formatted, "date_formatted")
    PLIX_TEXT_ATTRIBUTE(html, setHtml, "html")
    PLIX_TEXT_ATTRIBUTE(text, setText, "text")
    PLIX_TEXT_ATTRIBUTE(textAsHtml, setTextAsHtml, "textAsHtml")
    PLIX_TEXT_ATTRIBUTE(raw, setRaw, "raw")
    PLIX_TEXT_ATTRIBUTE(mailbox, setMailbox, "mailbox")
    // A large mail's own folder of the mail folder, where its source and its large parts lie (MailSourceFiles.h).
    PLIX_TEXT_ATTRIBUTE(sourceFolder, setSourceFolder, "sourceFolder")
    QList<std::shared_ptr<CDMailHeader>> headers_() const;
    QList<std::shared_ptr<CDMailAddress>> mail_addresses() const;
    QList<std::shared_ptr<CDMailAttachment>> mail_attachments() const;
};

class CDDump : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDDump"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(dump_id, setDump_id, "dump_id")
    PLIX_TEXT_ATTRIBUTE(request_id, setRequest_id, "request_id")
    PLIX_TEXT_ATTRIBUTE(content, setContent, "content")
    PLIX_DATE_ATTRIBUTE(date, setDate, "date")
    PLIX_TEXT_ATTRIBUTE(location, setLocation, "location")
    PLIX_TEXT_ATTRIBUTE(site_name, setSite_name, "site_name")
    PLIX_TEXT_ATTRIBUTE(site_path, setSite_path, "site_path")
    std::shared_ptr<CDSite> site() const;
    void setSite(const std::shared_ptr<CDSite>& site);
};

class CDSite : public platform::store::ManagedObject {
public:
    static QString entityName() { return QStringLiteral("CDSite"); }
    static platform::store::FetchRequest fetchRequest() { return {entityName()}; }
    PLIX_TEXT_ATTRIBUTE(name, setName, "name")
    PLIX_TEXT_ATTRIBUTE(path, setPath, "path")
    std::shared_ptr<CDDump> dumps() const;
    void setDumps(const std::shared_ptr<CDDump>& dump);
};

#undef PLIX_TEXT_ATTRIBUTE
#undef PLIX_DATE_ATTRIBUTE

// The fetch predicate of every fetch that takes all records.
const platform::store::Predicate& matchAllPredicate();

class PersistenceController {
public:
    // Created on first use; a store that cannot be loaded ends the application.
    static PersistenceController& shared();

    // The model "PlixCoreData" with the six entities.
    static platform::store::Model managedObjectModel();

    platform::store::PersistentContainer& container;

    // Deletes every object of the entity; a failure is printed. A list of the deleted records sees them deleted
    // at once (DumpViewModel fetches again then).
    bool deleteAllEntities(const QString& entityName);

private:
    explicit PersistenceController(platform::store::PersistentContainer& c) : container(c) {}
};

}  // namespace plix
