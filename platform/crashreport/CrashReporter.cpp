#include "platform/crashreport/CrashReporter.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

#include <atomic>
#include <cstdio>

#include "platform/dispatch/Dispatch.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

namespace platform::crashreport {

namespace {

constexpr int sendTimeoutMs = 10000;

bool isSendable(const QUrl& collector) {
    return collector.isValid() && !collector.host().isEmpty() &&
           (collector.scheme() == QStringLiteral("https") || collector.scheme() == QStringLiteral("http"));
}

}  // namespace

CrashReporter& CrashReporter::shared() {
    static auto* reporter = new CrashReporter();
    return *reporter;
}

CrashReporter::CrashReporter()
    : queue_(std::make_unique<dispatch::SerialQueue>(QStringLiteral("platform.crashreport"))) {}

CrashReporter::~CrashReporter() = default;

void CrashReporter::start(Options options) {
    if (!options.collector.isEmpty() && !isSendable(options.collector)) {
        std::fprintf(stderr, "[CrashReporter] Not an http or https collector address, nothing is sent: %s\n",
                     options.collector.toDisplayString().toUtf8().constData());
        options.collector.clear();
    }
    QDir().mkpath(options.spoolFolder);
    {
        std::lock_guard lock(mutex_);
        options_ = std::move(options);
        started_ = true;
    }
    requestSend();
}

bool CrashReporter::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

QString CrashReporter::levelName(Level level) {
    switch (level) {
    case Level::debug: return QStringLiteral("debug");
    case Level::info: return QStringLiteral("info");
    case Level::warning: return QStringLiteral("warning");
    case Level::error: return QStringLiteral("error");
    case Level::fatal: return QStringLiteral("fatal");
    }
    return QStringLiteral("error");
}

QByteArray CrashReporter::encode(const Event& event, const QString& id, const QDateTime& timestamp,
                                 const QString& release) {
    QJsonObject tags;
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it) {
        tags.insert(it.key(), it.value());
    }
    QJsonObject document{
        {QStringLiteral("event_id"), id},
        {QStringLiteral("timestamp"), timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), levelName(event.level)},
        {QStringLiteral("message"), event.message},
        {QStringLiteral("fingerprint"), QJsonArray::fromStringList(event.fingerprint)},
        {QStringLiteral("tags"), tags},
        {QStringLiteral("extra"), QJsonObject::fromVariantMap(event.extra)},
        {QStringLiteral("release"), release},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

std::expected<QString, CaptureError> CrashReporter::capture(const Event& event) {
    Options options;
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            return std::unexpected(CaptureError::notStarted);
        }
        options = options_;
    }
    QString id = QUuid::createUuid().toString(QUuid::Id128);
    QDateTime now = QDateTime::currentDateTimeUtc();
    // Named by time and sequence first, so that the spool is sent in the order the events happened.
    static std::atomic<int> sequence = 0;
    QString path = QDir(options.spoolFolder)
                       .filePath(now.toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz")) +
                                 QStringLiteral("-%1-").arg(sequence++ % 1000000, 6, 10, QLatin1Char('0')) + id +
                                 QStringLiteral(".json"));
    QSaveFile file(path);
    const QByteArray bytes = encode(event, id, now, options.release);
    // The buffered bytes go out at the flush, whose failure (a full disk) the commit does not look at.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        std::fprintf(stderr, "[CrashReporter] Could not keep event %s: %s\n", id.toUtf8().constData(),
                     file.errorString().toUtf8().constData());
        return std::unexpected(CaptureError::notWritten);
    }
    requestSend();
    return id;
}

bool CrashReporter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return pending_ == 0; });
}

void CrashReporter::requestSend() {
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    queue_->async([this] { runSends(); });
}

// Runs on the queue only.
void CrashReporter::runSends() {
    queue_->assertCurrent();
    if (sending_) {
        std::lock_guard lock(mutex_);
        ++deferred_;
        return;
    }
    sending_ = true;
    int served = 1;
    for (;;) {
        sendSpooled();
        std::lock_guard lock(mutex_);
        if (deferred_ == 0) {
            break;
        }
        served += deferred_;
        deferred_ = 0;
    }
    sending_ = false;
    std::lock_guard lock(mutex_);
    pending_ -= served;
    if (pending_ == 0) {
        idle_.notify_all();
    }
}

void CrashReporter::sendSpooled() {
    Options options;
    {
        std::lock_guard lock(mutex_);
        options = options_;
    }
    if (options.collector.isEmpty()) {
        return;
    }
    QDir spool(options.spoolFolder);
    const QStringList files = spool.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        return;
    }
    platform::netaccess::CheckedNetworkAccess network;
    for (const QString& name : files) {
        QFile file(spool.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QByteArray body = file.readAll();
        file.close();

        QNetworkRequest request(options.collector);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(sendTimeoutMs);
        QNetworkReply* reply = network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool taken = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        QString error = reply->errorString();
        reply->deleteLater();
        if (!taken) {
            // Kept for the next try; the collector is likely down, so the rest waits too.
            std::fprintf(stderr, "[CrashReporter] Collector did not take %s: %s\n", name.toUtf8().constData(),
                         status ? QByteArray::number(status).constData() : error.toUtf8().constData());
            return;
        }
        QFile::remove(spool.filePath(name));
    }
}

}  // namespace platform::crashreport
