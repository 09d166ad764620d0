#include "app/integrations/CredentialStore.h"
#include "app/integrations/Logging.h"

#include <QHash>
#include <QObject>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>

namespace plix {

namespace {

std::mutex sharedLock;
CredentialStore* sharedStore = nullptr;

}  // namespace

CredentialStore& CredentialStore::shared() {
    std::lock_guard lock(sharedLock);
    // Never deleted: records are persisted up to the last turn of the application.
    if (!sharedStore) sharedStore = new KeyringCredentialStore;
    return *sharedStore;
}

void CredentialStore::setShared(std::unique_ptr<CredentialStore> store) {
    std::lock_guard lock(sharedLock);
    delete sharedStore;
    sharedStore = store.release();
}

QString CredentialStore::recordKey(const QString& id, const QString& field) { return id + u'.' + field; }

QString CredentialStore::note() {
    return shared().memoryOnly()
               ? QStringLiteral(
                     "No keyring (Secret Service) is available: account tokens are kept in memory until Plix quits.")
               : QString();
}

struct MemoryCredentialStore::Items {
    std::mutex lock;
    QHash<QString, QString> secrets;
};

MemoryCredentialStore::MemoryCredentialStore() : items_(std::make_unique<Items>()) {}
MemoryCredentialStore::~MemoryCredentialStore() = default;

bool MemoryCredentialStore::write(const QString& key, const QString& secret) {
    std::lock_guard lock(items_->lock);
    items_->secrets.insert(key, secret);
    return true;
}

std::optional<QString> MemoryCredentialStore::read(const QString& key) {
    std::lock_guard lock(items_->lock);
    const auto found = items_->secrets.constFind(key);
    return found == items_->secrets.cend() ? std::nullopt : std::optional<QString>(*found);
}

bool MemoryCredentialStore::remove(const QString& key) {
    std::lock_guard lock(items_->lock);
    items_->secrets.remove(key);
    return true;
}

// The library's jobs belong to the main thread (its job queue lives there): a caller on the main thread waits in a
// local event loop, any other caller hands the job to the main thread and waits for its answer, both with a limit.
struct KeyringCredentialStore::Worker {
    struct Outcome {
        QKeychain::Error error = QKeychain::OtherError;
        QString secret;
        QString message;
    };
    enum class Kind { read, write, remove };

    QString service;
    std::chrono::milliseconds limit;
    std::atomic<bool> fallenBack{false};
    MemoryCredentialStore memory;

    Worker(QString serviceName, std::chrono::milliseconds timeLimit)
        : service(std::move(serviceName)), limit(timeLimit) {}

    void startJob(Kind kind, const QString& key, const QString& secret, std::function<void(Outcome)> done) const {
        QKeychain::Job* job = nullptr;
        if (kind == Kind::read) job = new QKeychain::ReadPasswordJob(service);
        if (kind == Kind::write) {
            auto* writing = new QKeychain::WritePasswordJob(service);
            writing->setTextData(secret);
            job = writing;
        }
        if (kind == Kind::remove) job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [kind, done = std::move(done)](QKeychain::Job* finished) {
            Outcome outcome{finished->error(), {}, finished->errorString()};
            if (kind == Kind::read && outcome.error == QKeychain::NoError)
                outcome.secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            done(outcome);
        });
        job->start();
    }

    std::optional<Outcome> run(Kind kind, const QString& key, const QString& secret) {
        if (!QCoreApplication::instance()) return std::nullopt;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            auto answer = std::make_shared<std::optional<Outcome>>();
            QEventLoop loop;
            QTimer::singleShot(limit, &loop, &QEventLoop::quit);
            startJob(kind, key, secret, [answer, loop = QPointer<QEventLoop>(&loop)](Outcome outcome) {
                *answer = outcome;
                if (loop) loop->quit();
            });
            if (!*answer) loop.exec(QEventLoop::ExcludeUserInputEvents);
            return *answer;
        }
        auto promise = std::make_shared<std::promise<Outcome>>();
        std::future<Outcome> answer = promise->get_future();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, kind, key, secret, promise] {
            startJob(kind, key, secret, [promise](Outcome outcome) { promise->set_value(outcome); });
        });
        if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // The outcome, or none once the keyring turned out missing (the caller then uses the memory store).
    std::optional<Outcome> attempt(Kind kind, const QString& key, const QString& secret = {}) {
        if (fallenBack) return std::nullopt;
        const auto outcome = run(kind, key, secret);
        if (outcome && outcome->error != QKeychain::NoBackendAvailable && !missingService(*outcome)) return outcome;
        if (!fallenBack.exchange(true))
            qCInfo(lcIntegrations,
                   "[CredentialStore] No Secret Service answered (%s); tokens stay in memory for this run",
                   outcome ? qPrintable(outcome->message) : "no answer in time");
        return std::nullopt;
    }

    // A bus without a keyring daemon, or no bus at all, answers with an error of the connection rather than "no
    // backend"; a locked or refused keyring answers AccessDenied and stays the store.
    static bool missingService(const Outcome& outcome) { return outcome.error == QKeychain::OtherError; }
};

KeyringCredentialStore::KeyringCredentialStore(QString service, std::chrono::milliseconds limit)
    : worker_(std::make_unique<Worker>(std::move(service), limit)) {}

KeyringCredentialStore::~KeyringCredentialStore() = default;

bool KeyringCredentialStore::memoryOnly() const { return worker_->fallenBack; }

bool KeyringCredentialStore::write(const QString& key, const QString& secret) {
    const auto outcome = worker_->attempt(Worker::Kind::write, key, secret);
    if (!outcome) return worker_->memory.write(key, secret);
    if (outcome->error == QKeychain::NoError) return true;
    qCInfo(lcIntegrations, "[CredentialStore] Could not store %s: %s", qPrintable(key), qPrintable(outcome->message));
    return false;
}

std::optional<QString> KeyringCredentialStore::read(const QString& key) {
    const auto outcome = worker_->attempt(Worker::Kind::read, key);
    if (!outcome) return worker_->memory.read(key);
    if (outcome->error == QKeychain::NoError) return outcome->secret;
    if (outcome->error != QKeychain::EntryNotFound)
        qCInfo(lcIntegrations, "[CredentialStore] Could not read %s: %s", qPrintable(key),
               qPrintable(outcome->message));
    return std::nullopt;
}

bool KeyringCredentialStore::remove(const QString& key) {
    const auto outcome = worker_->attempt(Worker::Kind::remove, key);
    if (!outcome) return worker_->memory.remove(key);
    if (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound) return true;
    qCInfo(lcIntegrations, "[CredentialStore] Could not delete %s: %s", qPrintable(key), qPrintable(outcome->message));
    return false;
}

}  // namespace plix
