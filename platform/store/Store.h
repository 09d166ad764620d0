#pragma once
// A small object store on SQLite: a model of entities with text and date attributes and to-one / to-many
// relations, a container that opens one store file for it, and a context that inserts, fetches (with a
// predicate and sort order), deletes and saves objects in one transaction. The file is kept in WAL mode, so a
// process that dies mid-write leaves the last saved state behind.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::store {

class ManagedObject;
class Context;
using ObjectPtr = std::shared_ptr<ManagedObject>;

enum class AttributeType { text, date };

struct Attribute {
    QString name;
    AttributeType type = AttributeType::text;
};

// A to-one relation is stored with its object as the destination's row number. A to-many relation is the
// inverse of a to-one relation of its destination (named by `inverse`) and is read through it.
struct Relationship {
    QString name;
    QString destination;
    bool toMany = false;
    QString inverse;
    // To-one only: whether deleting the destination deletes this object too (else the relation is cleared).
    bool deletedWithDestination = false;
};

struct SortDescriptor {
    QString key;
    bool ascending = true;
};

// A stored index: the rows in the order of its keys, ties by row number as in every fetch, with the included
// columns beside them. A fetch sorted that way walks the index and stops at its limit, and tests on any of the
// index's columns are made without reading the row. Created on open, and made again when its definition changed.
struct Index {
    QString name;
    QList<SortDescriptor> keys;  // attributes or to-one relations
    QStringList included;
};

struct Entity {
    QString name;
    QList<Attribute> attributes;
    QList<Relationship> relationships;
    // Creates the class that stands for the entity (a ManagedObject subclass); plain ManagedObject when unset.
    std::function<ObjectPtr()> make;
    // A to-one relation gets an index of its own unless one of these starts with it.
    QList<Index> indexes;
    // Keys whose objects the store counts per value: a small table that the file's own triggers keep in step with
    // every insertion, change and deletion, whoever writes, so that groups() of every object by one of them reads
    // a row per value instead of every object. Made and filled on open for a store that lacks it.
    QStringList countedKeys;

    const Attribute* attribute(const QString& key) const;
    const Relationship* relationship(const QString& key) const;
};

struct Model {
    QString name;
    QList<Entity> entities;
    const Entity* entity(const QString& name) const;
};

enum class ErrorCode { cannotOpen, notAStore, foreignStore, incompatibleStore, unknownEntity, unknownKey, sqlite };

struct Error {
    ErrorCode code;
    QString description;
    QVariantMap userInfo;

    // The user information as "{key = value; ...}", in key order.
    QString userInfoDescription() const;
};

// Fetch predicates: everything, equality of one key (an attribute, or a to-one relation compared with an
// object), a conjunction, and the tests that let a fetch narrow in the store what it would otherwise filter in
// memory: text equality and containment ignoring case (simple Unicode case folding), a lower bound, some object
// of a to-many relation matching, and a test of a few keys' values written in C++.
class Predicate {
public:
    using Test = std::function<bool(const QVariantList& values)>;

    static Predicate truePredicate();
    static Predicate equals(const QString& key, const QVariant& value);
    static Predicate equals(const QString& key, const ObjectPtr& object);
    static Predicate all(QList<Predicate> parts);
    // At least one of the parts; none matches nothing.
    static Predicate anyOf(QList<Predicate> parts);
    // A missing value never matches.
    static Predicate equalsIgnoringCase(const QString& key, const QString& text);
    static Predicate containsIgnoringCase(const QString& key, const QString& text);
    static Predicate atLeast(const QString& key, const QVariant& value);
    // Equal to one of the values (texts, whole numbers, dates; an object's row number for a relation); none
    // matches nothing. One statement whatever the number of values.
    static Predicate equalsAny(const QString& key, const QVariantList& values);
    static Predicate any(const QString& toManyRelation, Predicate predicate);
    // The test gets the keys' values in order (invalid for a missing one); it runs on the fetching thread.
    static Predicate satisfies(QStringList keys, Test test);

    enum class Kind {
        always,
        equal,
        conjunction,
        disjunction,
        equalIgnoringCase,
        containsIgnoringCase,
        atLeast,
        equalAny,
        anyRelated,
        test
    };
    Kind kind() const { return m_kind; }
    const QString& key() const { return m_key; }
    const QVariant& value() const { return m_value; }
    const QList<Predicate>& parts() const { return m_parts; }
    const QStringList& keys() const { return m_keys; }
    const std::shared_ptr<const Test>& test() const { return m_test; }

private:
    Kind m_kind = Kind::always;
    QString m_key;
    QVariant m_value;  // for a relation: the object's row number
    QList<Predicate> m_parts;
    QStringList m_keys;
    std::shared_ptr<const Test> m_test;
};

struct FetchRequest {
    QString entityName;
    Predicate predicate = Predicate::truePredicate();
    QList<SortDescriptor> sortDescriptors;
    int fetchLimit = 0;  // 0: no limit
    int fetchOffset = 0;  // how many of the first matching objects, in order, are left out
};

class ManagedObject {
public:
    virtual ~ManagedObject() = default;

    const Entity& entity() const { return *m_entity; }
    // The row number; given at insertion and never reused while the store lives.
    qint64 objectID() const { return m_id; }
    Context* managedObjectContext() const { return m_context; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }

    // An attribute's value (QString or QDateTime), invalid when absent.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    ObjectPtr object(const QString& relation) const;
    void setObject(const QString& relation, const ObjectPtr& object);
    // The objects of a to-many relation, in row order.
    QList<ObjectPtr> objects(const QString& relation) const;

protected:
    std::optional<QString> text(const QString& key) const;
    void setText(const QString& key, const std::optional<QString>& value);
    std::optional<QDateTime> date(const QString& key) const;
    void setDate(const QString& key, const std::optional<QDateTime>& value);

private:
    friend class Context;
    QVariant stored(const QString& key) const { return m_values.value(key); }

    const Entity* m_entity = nullptr;
    Context* m_context = nullptr;
    qint64 m_id = 0;
    bool m_inserted = false;
    bool m_deleted = false;
    QVariantMap m_values;  // attributes by name; to-one relations as row numbers
};

class PersistentContainer;
struct Connection;

// The key of an object's row number in fetchValues.
const QString& objectIDKey();

// The one place objects are created, fetched, changed and saved. Not thread-safe: one thread uses it.
class Context {
public:
    ObjectPtr insertNewObject(const QString& entityName);
    template <class T>
    std::shared_ptr<T> insert() {
        return std::static_pointer_cast<T>(insertNewObject(T::entityName()));
    }

    // Stored objects matching the request, together with this context's unsaved changes.
    std::expected<QList<ObjectPtr>, Error> fetch(const FetchRequest& request);
    template <class T>
    std::expected<QList<std::shared_ptr<T>>, Error> fetch(FetchRequest request) {
        request.entityName = T::entityName();
        auto objects = fetch(request);
        if (!objects) return std::unexpected(objects.error());
        QList<std::shared_ptr<T>> typed;
        for (const auto& o : *objects) typed.append(std::static_pointer_cast<T>(o));
        return typed;
    }
    // How many objects match, counted by the store (with this context's unsaved changes, by fetching).
    std::expected<qint64, Error> count(const FetchRequest& request);
    // One group per distinct value of `key` among the matching objects (missing values form one group, an invalid
    // value): how many there are and the greatest value of `greatestKey` among them (invalid when none has one;
    // objectIDKey() gives the greatest row number). Computed by the store, in the order of `key`, without reading
    // the objects; the request's order, limit and offset are not used. Of every object by a counted key, the store's
    // counts are read, and a greatest value that an index orders by that key and then by it is one seek a value:
    // the cost follows the number of values, not of objects.
    struct Group {
        QVariant value;
        qint64 count = 0;
        QVariant greatest;
    };
    std::expected<QList<Group>, Error> groups(const FetchRequest& request, const QString& key,
                                              const QString& greatestKey);
    // The greatest row number among the entity's saved objects and this context's unsaved insertions; 0 when
    // there are none. Read off the table's key, whatever its size.
    std::expected<qint64, Error> greatestObjectID(const QString& entityName);
    // Only the keys' values of the matching objects, in fetch order, without making objects of them. The key
    // objectIDKey() gives the object's row number.
    std::expected<QList<QVariantList>, Error> fetchValues(const FetchRequest& request, const QStringList& keys);
    // SQLite's plan of the statement fetchValues runs for these keys (fetch's, when none), one line per step.
    std::expected<QStringList, Error> queryPlan(const FetchRequest& request, const QStringList& keys = {});

    void deleteObject(const ObjectPtr& object);
    bool hasChanges() const;
    // How many objects the context keeps track of: those still held somewhere, and no more than as many again
    // (or a few hundred) let go since its last sweep, so a long-lived context's bookkeeping follows what is held,
    // not what it ever fetched.
    qsizetype registeredObjects() const;
    // Gives back what the connection keeps to read faster, its page cache and its prepared statements, and the
    // bookkeeping of the objects let go. Reads after it prepare and fill them again, the file's pages from the
    // system's cache. For a context gone quiet.
    void releaseMemory();
    // Writes every insertion, change and deletion in one transaction; nothing is written on failure and the
    // changes stay pending.
    std::expected<void, Error> save();
    // Forgets the unsaved changes.
    void rollback();

    // Deletes every stored object of the entity in the store directly (objects depending on them go too);
    // gives the number of objects deleted. Unsaved changes of the context are left as they are.
    std::expected<qint64, Error> executeBatchDelete(const QString& entityName);
    // The same for the stored objects the request's predicate takes (its order, limit and offset are not used),
    // in one statement, without reading them. `before` runs first in the same write transaction: what it reads
    // (the files of the objects going, say) no other writer changes before the deletion; an error it gives
    // deletes nothing. Objects this context holds that went are marked deleted.
    using BatchStep = std::function<std::expected<void, Error>()>;
    std::expected<qint64, Error> executeBatchDelete(const FetchRequest& request, const BatchStep& before = {});

    // Told, on the context's thread, after every insertion, change or deletion of one of its objects and after
    // every save, rollback or batch deletion that changed something: the models that show stored objects follow
    // the store through it. An observer may add or remove observers; it must not change objects itself.
    using ChangeObserver = std::function<void()>;
    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int token);
    // Tells the observers that another context saved into the store: what this context fetches now shows it.
    void storeDidChange() { objectsDidChange(); }

    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    friend class PersistentContainer;
    friend class ManagedObject;
    // On the container's connection, or on a connection of its own.
    Context(PersistentContainer& container, std::unique_ptr<Connection> own);
    sqlite3* db() const;
    Connection& connection() const;

    ObjectPtr registered(const Entity& entity, qint64 id);
    ObjectPtr materialize(const Entity& entity, qint64 id, const QVariantMap& values);
    ObjectPtr objectWithID(const QString& entityName, qint64 id);
    std::expected<qint64, Error> nextID(const Entity& entity);
    void markChanged(ManagedObject* object);
    bool hasPendingChanges(const QString& entityName) const;
    // The entity of that name in a loaded store.
    std::expected<const Entity*, Error> loadedEntity(const QString& entityName) const;

    PersistentContainer& m_container;
    std::unique_ptr<Connection> m_ownConnection;
    QHash<QString, QHash<qint64, std::weak_ptr<ManagedObject>>> m_registry;
    // Per entity, the size of its table after the last sweep of objects let go.
    QHash<QString, qsizetype> m_sweptSize;
    QHash<ManagedObject*, ObjectPtr> m_changed;  // inserted or updated
    QHash<ManagedObject*, ObjectPtr> m_deleted;
    // An entity's stored columns and its insert and update texts, the same for each of its objects.
    struct SaveShape {
        QStringList columns;
        QString insert, update;
    };
    QHash<const Entity*, SaveShape> m_saveShapes;
    const SaveShape& saveShape(const Entity& entity);
    void objectsDidChange();
    // After a deletion in the store: the held objects of the entity (all of them when `whole`) and of the
    // entities deleted with it whose rows went are marked deleted and forgotten.
    void forgetDeletedRows(const Entity& entity, bool whole);
    QMap<int, ChangeObserver> m_observers;
    int m_nextObserver = 0;
};

class PersistentContainer {
public:
    // The store file is <directory>/<name>.sqlite.
    PersistentContainer(QString name, Model model, QString directory);
    ~PersistentContainer();
    PersistentContainer(const PersistentContainer&) = delete;
    PersistentContainer& operator=(const PersistentContainer&) = delete;

    const QString& name() const { return m_name; }
    const Model& model() const { return m_model; }
    QString storePath() const;

    // Opens the file (creating it and its tables when missing; adding columns, indexes and counts that an older
    // file lacks, in one write transaction). A file already in the model's shape is opened without writing, so an
    // open does not wait for another process's write transaction. A file that is not a store, or a store of
    // another program, is left untouched and reported.
    std::expected<void, Error> loadPersistentStores();
    bool isLoaded() const;

    Context& viewContext() { return *m_viewContext; }
    // A context on a connection of its own to the loaded store, for one other thread: its saves leave the view
    // context's thread free, and the view context reads what it saved once saved. Row numbers are given from one
    // sequence for all contexts. It must go before the container.
    std::expected<std::unique_ptr<Context>, Error> newBackgroundContext();

private:
    friend class Context;
    // A connection to the store file, set up for the model's queries.
    std::expected<sqlite3*, Error> openConnection(int flags, const QVariantMap& where);

    QString m_name;
    Model m_model;
    QString m_directory;
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<Context> m_viewContext;
    // The next row number of each entity, shared by the contexts.
    std::mutex m_idLock;
    QHash<QString, qint64> m_nextID;
};

}  // namespace platform::store
