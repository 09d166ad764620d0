#pragma once
// The secrets of the connected accounts (their access and refresh tokens, the tunnel account's token): one
// keyring item per key. Every call returns at once and answers on the main thread, so no caller waits for the
// keyring; the memory store answers within the call. Without a Secret Service the secrets stay in memory for this
// run only, and `note` says so where the user sees it.
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace plix {

class CredentialStore {
public:
    using Done = std::function<void(bool)>;
    using Found = std::function<void(std::optional<QString>)>;

    virtual ~CredentialStore() = default;
    // Replaces an item already there; `done` gets false when nothing was stored.
    virtual void write(const QString& key, const QString& secret, Done done = {}) = 0;
    // `found` gets none when there is no item.
    virtual void read(const QString& key, Found found) = 0;
    virtual void remove(const QString& key, Done done = {}) = 0;
    // Whether secrets are kept in memory only (no Secret Service answered).
    virtual bool memoryOnly() const = 0;

    // The keyring store, made on first use; a test puts another in its place.
    static CredentialStore& shared();
    static void setShared(std::unique_ptr<CredentialStore> store);
    // The item of one token of a record: the record's id with the field's name.
    static QString recordKey(const QString& id, const QString& field);
    // The sentence shown while secrets are kept in memory only; empty otherwise.
    static QString note();
};

// Secrets in this process's memory: the store of a run without a Secret Service, and of the tests.
class MemoryCredentialStore : public CredentialStore {
public:
    MemoryCredentialStore();
    ~MemoryCredentialStore() override;
    void write(const QString& key, const QString& secret, Done done = {}) override;
    void read(const QString& key, Found found) override;
    void remove(const QString& key, Done done = {}) override;
    bool memoryOnly() const override { return true; }

    // The same without a callback, for the holders of a memory store itself (any thread).
    void put(const QString& key, const QString& secret);
    std::optional<QString> value(const QString& key) const;
    void erase(const QString& key);

private:
    struct Items;
    std::unique_ptr<Items> items_;
};

// The desktop's keyring through the Secret Service (QtKeychain), whose jobs run on the main thread. A job that has
// not answered within `limit`, or a keyring that is missing, turns the store into a memory store for the rest of
// the run.
class KeyringCredentialStore : public CredentialStore {
public:
    explicit KeyringCredentialStore(QString service = QStringLiteral("Plix"),
                                    std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~KeyringCredentialStore() override;
    void write(const QString& key, const QString& secret, Done done = {}) override;
    void read(const QString& key, Found found) override;
    void remove(const QString& key, Done done = {}) override;
    bool memoryOnly() const override;

private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
};

}  // namespace plix
