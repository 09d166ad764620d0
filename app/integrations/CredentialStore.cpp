/*
 * Keeps secrets by key, either in this process's memory or in the desktop keyring through
 * QtKeychain. KeyringCredentialStore hands its calls to a shared Worker, which queues them, runs
 * one job at a time on the main thread and races it against a time limit. The first sign that no
 * keyring is there sets fallenBack, and from then on the same queue serves the memory store, with
 * no way back during the run. The rest of the program reaches the current store through
 * CredentialStore::shared.
 */
#include "app/integrations/CredentialStore.h"
#include "app/integrations/Logging.h"

#include <QHash>
#include <QObject>
#include <QCoreApplication>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <deque>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

// Guards the pointer below, not the work of the store it points to; the stores do their own
// locking.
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
    // References that shared() gave out earlier dangle from here on, so a store may be replaced
    // only while nobody is still using the old one.
    delete sharedStore;
    sharedStore = store.release();
}

// The id "a1" with the field "token" gives the key "a1.token". Changing this form would orphan the
// items already in the keyring.
QString CredentialStore::recordKey(const QString& id, const QString& field) { return id + u'.' + field; }

QString CredentialStore::note() {
    return shared().memoryOnly()
               ? QStringLiteral(
                     "No keyring (Secret Service) is available: account tokens are kept in memory until Plix quits.")
               : QString();
}

struct MemoryCredentialStore::Items {
    // Mutable, so that it can also be locked where the items are only read.
    mutable std::mutex lock;
    QHash<QString, QString> secrets;
};

MemoryCredentialStore::MemoryCredentialStore() : items_(std::make_unique<Items>()) {}
MemoryCredentialStore::~MemoryCredentialStore() = default;

void MemoryCredentialStore::put(const QString& key, const QString& secret) {
    std::lock_guard lock(items_->lock);
    items_->secrets.insert(key, secret);
}

std::optional<QString> MemoryCredentialStore::value(const QString& key) const {
    std::lock_guard lock(items_->lock);
    const auto found = items_->secrets.constFind(key);
    // A stored empty secret comes back as an empty string; only a key that is not there gives
    // none.
    return found == items_->secrets.cend() ? std::nullopt : std::optional<QString>(*found);
}

void MemoryCredentialStore::erase(const QString& key) {
    std::lock_guard lock(items_->lock);
    items_->secrets.remove(key);
}

void MemoryCredentialStore::write(const QString& key, const QString& secret, Done done) {
    put(key, secret);
    // put has released the lock by now, so the callback may call this store again without a
    // deadlock.
    if (done) done(true);
}

void MemoryCredentialStore::read(const QString& key, Found found) {
    const auto secret = value(key);
    if (found) found(secret);
}

void MemoryCredentialStore::remove(const QString& key, Done done) {
    erase(key);
    if (done) done(true);
}

// The library's jobs belong to the main thread (its job queue lives there): each is started there, and its end or
// the time limit, whichever comes first, answers there.
struct KeyringCredentialStore::Worker : std::enable_shared_from_this<Worker> {
    struct Outcome {
        QKeychain::Error error = QKeychain::OtherError;
        QString secret;
        QString message;
    };
    enum class Kind { read, write, remove };
    // The outcome, or none once the keyring turned out missing (the caller then uses the memory store).
    using Attempted = std::function<void(std::optional<Outcome>)>;

    QString service;
    std::chrono::milliseconds limit;
    // Atomic because memoryOnly may read it on one thread while a job's answer sets it on the main
    // thread. It goes from false to true once and is not reset.
    std::atomic<bool> fallenBack{false};
    MemoryCredentialStore memory;

    Worker(QString serviceName, std::chrono::milliseconds timeLimit)
        : service(std::move(serviceName)), limit(timeLimit) {}

    void startJob(Kind kind, const QString& key, const QString& secret, std::function<void(Outcome)> done) const {
        platform::dispatch::assertMainThread();
        QKeychain::Job* job = nullptr;
        if (kind == Kind::read) job = new QKeychain::ReadPasswordJob(service);
        if (kind == Kind::write) {
            auto* writing = new QKeychain::WritePasswordJob(service);
            writing->setTextData(secret);
            job = writing;
        }
        if (kind == Kind::remove) job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        // The job deletes itself after finished, so the handler below has to take the error, the
        // message and the secret out of it at once.
        job->setAutoDelete(true);
        // Without a keyring the job must fail instead of writing the secret to a plain settings
        // file; that failure is what leads to the memory store.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [kind, done = std::move(done)](QKeychain::Job* finished) {
            Outcome outcome{finished->error(), {}, finished->errorString()};
            // The cast holds because a job of Kind::read was made as a ReadPasswordJob above.
            if (kind == Kind::read && outcome.error == QKeychain::NoError)
                outcome.secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            done(outcome);
        });
        job->start();
    }

    // Answers once: with the job's outcome, or with none when the limit passed first.
    void run(Kind kind, const QString& key, const QString& secret, std::function<void(std::optional<Outcome>)> done) {
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application object there is no event loop to deliver a job's end or the
        // timer, so the answer is given now; attempt treats it as a missing keyring.
        if (!application) return done(std::nullopt);
        // The job and the timer share this one function. Whichever comes first swaps it for an
        // empty one and calls it, and the later one finds nothing to call: with a limit of 5 s, a
        // job ending after 6 s is ignored. Both arrive on the main thread, so the swap needs no
        // lock.
        auto answer = std::make_shared<std::function<void(std::optional<Outcome>)>>(std::move(done));
        auto once = [answer](std::optional<Outcome> outcome) {
            if (auto pending = std::exchange(*answer, {})) pending(std::move(outcome));
        };
        auto begin = [self = shared_from_this(), kind, key, secret, once, application] {
            QTimer::singleShot(self->limit, application, [once] { once(std::nullopt); });
            self->startJob(kind, key, secret, once);
        };
        if (platform::dispatch::isMainThread())
            begin();
        else
            platform::dispatch::mainAsync(begin);
    }

    // Sorts an outcome into two cases. Success, a missing entry or a refused access goes to the
    // caller as it is; no backend, a connection error or no answer in time sets fallenBack and
    // gives none, as does every attempt after that.
    void attempt(Kind kind, const QString& key, const QString& secret, Attempted done) {
        if (fallenBack) return done(std::nullopt);
        run(kind, key, secret, [self = shared_from_this(), done = std::move(done)](std::optional<Outcome> outcome) {
            if (outcome && outcome->error != QKeychain::NoBackendAvailable && !missingService(*outcome))
                return done(outcome);
            // exchange returns the old value, so the message is logged only on the first change.
            if (!self->fallenBack.exchange(true))
                qCInfo(lcIntegrations,
                       "[CredentialStore] No Secret Service answered (%s); tokens stay in memory for this run",
                       outcome ? qPrintable(outcome->message) : "no answer in time");
            done(std::nullopt);
        });
    }

    // Operations run one after another, in the order they were asked for, each with its answer (and the memory
    // store's copy) done before the next starts: a read sees every write asked for before it.
    void enqueue(Kind kind, const QString& key, const QString& secret, Attempted done) {
        {
            // Adding the operation and testing busy under one lock leaves exactly one caller to
            // start the chain; the others rely on the running chain to reach their entry.
            // startNext is called after the lock is released because it takes the same lock.
            std::lock_guard lock(queueLock);
            pending.push_back({kind, key, secret, std::move(done)});
            if (busy) return;
            busy = true;
        }
        startNext();
    }

    void startNext() {
        Operation next;
        {
            std::lock_guard lock(queueLock);
            // busy is cleared under the lock that found the queue empty. Otherwise an operation
            // added between the two steps would see busy still set and never be started.
            if (pending.empty()) {
                busy = false;
                return;
            }
            next = std::move(pending.front());
            pending.pop_front();
        }
        // The captured self keeps the worker alive until the chain has run out, even if the store
        // that owns it is destroyed meanwhile.
        attempt(next.kind, next.key, next.secret,
                [self = shared_from_this(), done = std::move(next.done)](std::optional<Outcome> outcome) {
                    done(std::move(outcome));
                    self->startNext();
                });
    }

    struct Operation {
        Kind kind = Kind::read;
        QString key;
        QString secret;
        Attempted done;
    };
    std::mutex queueLock;
    std::deque<Operation> pending;
    bool busy = false;

    // A bus without a keyring daemon, or no bus at all, answers with an error of the connection rather than "no
    // backend"; a locked or refused keyring answers AccessDenied and stays the store.
    static bool missingService(const Outcome& outcome) { return outcome.error == QKeychain::OtherError; }
};

KeyringCredentialStore::KeyringCredentialStore(QString service, std::chrono::milliseconds limit)
    : worker_(std::make_shared<Worker>(std::move(service), limit)) {}

KeyringCredentialStore::~KeyringCredentialStore() = default;

// Stays false until an operation has found the keyring missing, so a run that has not used the
// store yet shows no note.
bool KeyringCredentialStore::memoryOnly() const { return worker_->fallenBack; }

// A secret that went to memory counts as stored. With any other keyring error it is kept nowhere
// and done gets false.
void KeyringCredentialStore::write(const QString& key, const QString& secret, Done done) {
    worker_->enqueue(Worker::Kind::write, key, secret,
                     [worker = worker_, key, secret, done = std::move(done)](std::optional<Worker::Outcome> outcome) {
                         bool stored = true;
                         if (!outcome) {
                             worker->memory.put(key, secret);
                         } else if (outcome->error != QKeychain::NoError) {
                             qCInfo(lcIntegrations, "[CredentialStore] Could not store %s: %s", qPrintable(key),
                                    qPrintable(outcome->message));
                             stored = false;
                         }
                         if (done) done(stored);
                     });
}

void KeyringCredentialStore::read(const QString& key, Found found) {
    worker_->enqueue(Worker::Kind::read, key, {},
                     [worker = worker_, key, found = std::move(found)](std::optional<Worker::Outcome> outcome) {
                         if (!found) return;
                         // After the change to memory, items written to the keyring earlier in the
                         // run are not found here; the memory holds only what was written since.
                         if (!outcome) return found(worker->memory.value(key));
                         if (outcome->error == QKeychain::NoError) return found(outcome->secret);
                         // A missing entry is an ordinary answer and is not logged. Other errors
                         // are logged with the key and the message, and the caller gets none for
                         // them too.
                         if (outcome->error != QKeychain::EntryNotFound)
                             qCInfo(lcIntegrations, "[CredentialStore] Could not read %s: %s", qPrintable(key),
                                    qPrintable(outcome->message));
                         found(std::nullopt);
                     });
}

void KeyringCredentialStore::remove(const QString& key, Done done) {
    worker_->enqueue(
        Worker::Kind::remove, key, {},
        [worker = worker_, key, done = std::move(done)](std::optional<Worker::Outcome> outcome) {
            bool removed = true;
            if (!outcome) {
                // An entry that was not there counts as removed, in memory as in the keyring, so
                // removing the same key twice answers true both times.
                worker->memory.erase(key);
            } else if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound) {
                qCInfo(lcIntegrations, "[CredentialStore] Could not delete %s: %s", qPrintable(key),
                       qPrintable(outcome->message));
                removed = false;
            }
            if (done) done(removed);
        });
}

}  // namespace plix
