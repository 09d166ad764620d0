#pragma once
// The secrets of the connected accounts (their access and refresh tokens, the tunnel account's token): one
// keyring item per key, read and written synchronously with a time limit. Without a Secret Service the secrets
// stay in memory for this run only, and `note` says so where the user sees it.
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace plix {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Replaces an item already there; false when nothing was stored.
    virtual bool write(const QString& key, const QString& secret) = 0;
    // None when there is no item.
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual bool remove(const QString& key) = 0;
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
    bool write(const QString& key, const QString& secret) override;
    std::optional<QString> read(const QString& key) override;
    bool remove(const QString& key) override;
    bool memoryOnly() const override { return true; }

private:
    struct Items;
    std::unique_ptr<Items> items_;
};

// The desktop's keyring through the Secret Service (QtKeychain). Each call waits at most `limit`; a keyring that
// is missing or does not answer turns the store into a memory store for the rest of the run.
class KeyringCredentialStore : public CredentialStore {
public:
    explicit KeyringCredentialStore(QString service = QStringLiteral("Plix"),
                                    std::chrono::milliseconds limit = std::chrono::seconds(5));
    ~KeyringCredentialStore() override;
    bool write(const QString& key, const QString& secret) override;
    std::optional<QString> read(const QString& key) override;
    bool remove(const QString& key) override;
    bool memoryOnly() const override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace plix
