/*
 * Answers plain http requests with exchanges run on worker threads and leaves the other schemes to
 * Qt. createRequest makes the choice; a PlainReply then starts its worker, which posts head, data
 * and end back to the reply's own thread through a shared Link. A redirect drops the current Link
 * and either starts a new exchange or, for another scheme, wraps a reply of Qt's, which can in
 * turn hand a hop back. All paths end in complete(), and ended_ makes what comes after that a
 * no-op.
 */
#include "platform/netaccess/CheckedNetworkAccess.h"

#include <QBuffer>
#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/netaccess/PlainHttp.h"

namespace platform::netaccess {

namespace {

// The statuses Qt follows as redirects.
bool isRedirect(int status) {
    // 300 and 304 are not in the list, so they reach the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// The first field of that name wins. An empty value is still a value, while nullopt means the
// field is absent.
std::optional<QByteArray> headerOf(const PlainHeaders& headers, const QByteArray& name) {
    for (const auto& [field, value] : headers)
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// Qt's error for an answer of the status, as its own replies give it.
QNetworkReply::NetworkError errorOfStatus(int status) {
    switch (status) {
    case 400:
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        // The listed cases come first, so this takes the rest: 502 is an unknown server error, 422
        // an unknown content error, and a 302 handed to the caller no error.
        if (status > 500) return QNetworkReply::UnknownServerError;
        if (status >= 400) return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

QNetworkReply::NetworkError errorOfFailure(PlainFailure::Kind kind) {
    switch (kind) {
    case PlainFailure::Kind::connection: return QNetworkReply::ConnectionRefusedError;
    // As Qt's transfer time-out ends a reply.
    case PlainFailure::Kind::timeout:
    case PlainFailure::Kind::cancelled: return QNetworkReply::OperationCanceledError;
    // Leaves the switch for the return below: a connection that broke while in use counts as
    // closed by the other side.
    case PlainFailure::Kind::transfer: break;
    }
    return QNetworkReply::RemoteHostClosedError;
}

QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest& request) {
    switch (operation) {
    case QNetworkAccessManager::HeadOperation: return "HEAD";
    case QNetworkAccessManager::PostOperation: return "POST";
    case QNetworkAccessManager::PutOperation: return "PUT";
    case QNetworkAccessManager::DeleteOperation: return "DELETE";
    case QNetworkAccessManager::CustomOperation:
        // The verb is the caller's own and comes from the request; operations not listed here fall
        // to GET.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    default: return "GET";
    }
}

// What Qt's requests send when the caller names no language.
QByteArray acceptedLanguages() {
    // A system locale of de_DE gives "de-DE,*"; the locale C names no language and gives "en,*".
    const QByteArray name = QLocale::system().name().replace(u'_', u'-').toLatin1();
    return (name == "C" ? QByteArray("en") : name) + ",*";
}

bool isPlainHttp(const QUrl& url) { return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0; }

}  // namespace

// A plain http request, one exchangePlain on a thread of its own for it and for each redirect it follows over
// plain http; the thread hands what comes to the reply on the manager's thread.
class PlainReply : public QNetworkReply {
public:
    PlainReply(CheckedNetworkAccess& manager, QNetworkAccessManager::Operation operation,
               const QNetworkRequest& request, std::optional<QByteArray> body);
    ~PlainReply() override;
    PlainReply(const PlainReply&) = delete;
    PlainReply& operator=(const PlainReply&) = delete;

    void abort() override;
    // The base class counts only the device's own buffer, so the bytes waiting in body_ are added.
    qint64 bytesAvailable() const override { return qint64(body_.size()) + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    // One exchange: the reply it reports to, until the reply is gone or has moved on to another.
    struct Link {
        // Guards the reply pointer, which the worker reads in post() and the reply's thread clears
        // in leaveLink().
        std::mutex lock;
        PlainReply* reply = nullptr;
        // Outlives the reply if need be: the worker holds a share of the Link for as long as its
        // exchange runs.
        PlainCancel cancel;
    };
    static void post(const std::shared_ptr<Link>& link, std::function<void(PlainReply&)> step);

    void start();
    void headArrived(const PlainHead& head);
    void dataArrived(const QByteArray& data);
    void ended(const std::expected<void, PlainFailure>& ended);
    void redirect(const QUrl& next);
    void follow(const QUrl& next);
    void followWithQt(const QUrl& next);
    void takeOverFromQt(QNetworkReply& inner, const QUrl& next);
    void askWithGet();
    void takeQtMetaData(QNetworkReply& reply);
    void leaveLink();
    void fail(NetworkError error, const QString& message);
    void complete();

    // Null once the manager is gone: start() then sends no stored cookies, and followWithQt()
    // fails the reply.
    QPointer<CheckedNetworkAccess> manager_;
    // Kept after sending because a redirect such as a 307 sends it again; nullopt means no body,
    // which differs from an empty one.
    std::optional<QByteArray> upload_;
    int timeoutMs_;
    QNetworkRequest::RedirectPolicy policy_;
    // One count for the whole chain, lowered both for our own hops and for those Qt makes.
    int redirectsLeft_;
    // The exchange now listened to; null before the start, after the end and while Qt's reply
    // carries the chain.
    std::shared_ptr<Link> link_;
    QPointer<QNetworkReply> qt_;
    // Where to go once the caller emits redirectAllowed; set only under the user-verified policy.
    std::optional<QUrl> pendingRedirect_;
    // Qt's reply waits for the caller's redirectAllowed to go on.
    bool qtRedirectPending_ = false;
    // Bytes that have come and the caller has not read yet.
    QByteArray body_;
    int redirectStatus_ = 0;
    qint64 received_ = 0;
    // The Content-Length, or -1 when the answer names none.
    qint64 expected_ = -1;
    bool ended_ = false;
};

// The request's own time-out and redirect policy go before the manager's, which serve only when
// the request sets none.
PlainReply::PlainReply(CheckedNetworkAccess& manager, QNetworkAccessManager::Operation operation,
                       const QNetworkRequest& request, std::optional<QByteArray> body)
    : QNetworkReply(&manager),
      manager_(&manager),
      upload_(std::move(body)),
      timeoutMs_(request.transferTimeout() > 0 ? request.transferTimeout() : manager.transferTimeout()),
      policy_(QNetworkRequest::RedirectPolicy(
          request.attribute(QNetworkRequest::RedirectPolicyAttribute, int(manager.redirectPolicy())).toInt())),
      redirectsLeft_(request.maximumRedirectsAllowed()) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The exchange empties the stored redirect before it is followed, so a second redirectAllowed
    // does not follow it twice. With none of our own waiting, the permission is passed on to Qt's
    // reply.
    connect(this, &QNetworkReply::redirectAllowed, this, [this] {
        if (const std::optional<QUrl> next = std::exchange(pendingRedirect_, std::nullopt)) return follow(*next);
        if (std::exchange(qtRedirectPending_, false) && qt_) emit qt_->redirectAllowed();
    });
    // Started once the caller has its reply and can connect to it, as Qt's own start.
    QMetaObject::invokeMethod(this, &PlainReply::start, Qt::QueuedConnection);
}

PlainReply::~PlainReply() {
    // First of all, so that the worker can queue nothing more for a reply being taken apart.
    leaveLink();
    if (qt_) delete qt_.data();
}

// Called on the worker; the step runs later on the reply's thread, so it must carry copies of what
// it uses.
void PlainReply::post(const std::shared_ptr<Link>& link, std::function<void(PlainReply&)> step) {
    std::lock_guard locked(link->lock);
    if (!link->reply) return;
    // Under the lock: the reply cannot be deleted before the call is queued, and Qt drops what is queued for an
    // object that goes.
    QMetaObject::invokeMethod(
        link->reply,
        [reply = link->reply, link, step = std::move(step)] {
            // The reply may have moved on after the step was queued. The end of an exchange that
            // stopped at a redirect, for one, can already wait here when headArrived() leaves the
            // Link, and must not finish the reply.
            if (reply->link_ == link) step(*reply);
        },
        Qt::QueuedConnection);
}

void PlainReply::leaveLink() {
    if (!link_) return;
    {
        // Waits for a post() under way; later ones find no reply and return.
        std::lock_guard locked(link_->lock);
        link_->reply = nullptr;
    }
    // The cancelled exchange has no one left to report to, so its end does not show up as an error
    // of the reply.
    link_->cancel.cancel();
    link_.reset();
}

// Runs once for each plain http hop. It takes url() and operation() from the reply, which follow()
// has updated, while request() still holds the address first asked for.
void PlainReply::start() {
    // The caller may have aborted between getting the reply and this queued call.
    if (ended_) return;
    PlainRequest asked{.url = url(), .verb = verbOf(operation(), request()), .body = upload_, .timeoutMs = timeoutMs_};
    const QNetworkRequest& original = request();
    // The caller's fields go in first; each default below is added only where the caller set none
    // of that name.
    for (const QByteArray& name : original.rawHeaderList()) asked.headers.append({name, original.rawHeader(name)});
    // As Qt's requests do, for a POST only.
    if (upload_ && operation() == QNetworkAccessManager::PostOperation && !original.hasRawHeader("Content-Type"))
        asked.headers.append({"Content-Type", QByteArrayLiteral("application/x-www-form-urlencoded")});
    if (!original.hasRawHeader("User-Agent")) asked.headers.append({"User-Agent", QByteArrayLiteral("Mozilla/5.0")});
    if (!original.hasRawHeader("Accept-Language")) asked.headers.append({"Accept-Language", acceptedLanguages()});
    // Looked up again on each hop, for that hop's address. A Cookie field of the caller's own or a
    // manual load policy leaves the jar out.
    QNetworkCookieJar* jar = manager_ ? manager_->cookieJar() : nullptr;
    const bool cookies =
        original.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt() != QNetworkRequest::Manual;
    if (jar && cookies && !original.hasRawHeader("Cookie")) {
        // Several cookies go in one field, as in "a=1; b=2"; with none the field is left out.
        QByteArray line;
        for (const QNetworkCookie& cookie : jar->cookiesForUrl(url()))
            line += (line.isEmpty() ? "" : "; ") + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        if (!line.isEmpty()) asked.headers.append({"Cookie", line});
    }
    // A new Link for each exchange: post() tells a late step from a current one by comparing them.
    auto link = std::make_shared<Link>();
    link->reply = this;
    link_ = link;
    // Copied here because the worker must not touch the reply, which can be deleted while the
    // exchange runs.
    const bool followsRedirects = policy_ != QNetworkRequest::ManualRedirectPolicy;
    QThread* worker = QThread::create([link, asked = std::move(asked), followsRedirects] {
        const auto exchanged = exchangePlain(
            asked,
            {.head =
                 [&](const PlainHead& head) {
                     post(link, [head](PlainReply& reply) { reply.headArrived(head); });
                     // A redirect to follow goes on with a request of its own: its body is not read.
                     return !(followsRedirects && isRedirect(head.status) && headerOf(head.headers, "Location"));
                 },
             .data =
                 [&](const QByteArray& data) {
                     // Empty pieces are not passed on, so readyRead comes only with new bytes.
                     if (!data.isEmpty()) post(link, [data](PlainReply& reply) { reply.dataArrived(data); });
                     return !link->cancel.cancelled();
                 }},
            &link->cancel);
        // Queued after the head and the data from the same thread, so it also runs after them.
        post(link, [exchanged](PlainReply& reply) { reply.ended(exchanged); });
    });
    // No one waits for the worker; it frees itself when it is done, even if the reply went long
    // before.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void PlainReply::headArrived(const PlainHead& head) {
    // A redirect's cookies are kept too, as Qt keeps them.
    const bool cookies =
        request().attribute(QNetworkRequest::CookieSaveControlAttribute).toInt() != QNetworkRequest::Manual;
    // Done before the redirect below, so the next hop's start() already sends the cookies set
    // here.
    if (QNetworkCookieJar* jar = manager_ ? manager_->cookieJar() : nullptr; jar && cookies)
        for (const auto& [name, value] : head.headers)
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                jar->setCookiesFromUrl(QNetworkCookie::parseCookies(value), url());
    const std::optional<QByteArray> location = headerOf(head.headers, "Location");
    // Must stay the same test as in start(): there it stops the exchange before the body, and a
    // head not followed here would then end as an answer without one.
    if (policy_ != QNetworkRequest::ManualRedirectPolicy && isRedirect(head.status) && location) {
        redirectStatus_ = head.status;
        return redirect(url().resolved(QUrl::fromEncoded(*location)));
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, head.reason);
    // Reached only when the caller handles redirects itself; the target is given as sent, possibly
    // relative.
    if (isRedirect(head.status) && location)
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(*location));
    // Fields of one name in one, as Qt joins them: cookies a line each, the rest by commas.
    QList<std::pair<QByteArray, QByteArray>> joined;
    // Joined before any is set, since setRawHeader replaces an earlier value of the same name.
    // "Vary: a" and "vary: b" become "Vary: a, b", in the first one's spelling.
    for (const auto& [name, value] : head.headers) {
        auto same = std::find_if(joined.begin(), joined.end(), [&name](const auto& field) {
            return field.first.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same == joined.end())
            joined.append({name, value});
        else
            same->second += (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + value;
    }
    for (const auto& [name, value] : joined) setRawHeader(name, value);
    const QVariant length = header(QNetworkRequest::ContentLengthHeader);
    expected_ = length.isValid() ? length.toLongLong() : -1;
    emit metaDataChanged();
}

void PlainReply::dataArrived(const QByteArray& data) {
    // Stored before the signals, as a slot on readyRead reads at once.
    body_ += data;
    received_ += data.size();
    emit downloadProgress(received_, expected_);
    emit readyRead();
}

void PlainReply::ended(const std::expected<void, PlainFailure>& exchanged) {
    if (ended_ || pendingRedirect_) return;
    // Only let go, not cancelled: the exchange is already over.
    link_.reset();
    if (!exchanged) {
        const PlainFailure& failure = exchanged.error();
        return fail(errorOfFailure(failure.kind), failure.message);
    }
    const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An error status still completes as an answer: the body received with a 404 stays readable
    // after the error is set.
    if (const NetworkError error = errorOfStatus(status); error != NoError) {
        setError(error,
                 QStringLiteral("Error transferring %1 - server replied: %2")
                     .arg(url().toString(),
                          QString::fromLatin1(attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray())));
        emit errorOccurred(error);
    }
    complete();
}

void PlainReply::redirect(const QUrl& next) {
    // Drops what the old exchange may still post. A hop taken over from Qt comes here without a
    // Link, and nothing happens.
    leaveLink();
    // Checked before follow() counts the hop: a limit of 2 lets two redirects through and fails
    // the third, and a limit of 0 fails the first.
    if (redirectsLeft_ <= 0) return fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
    const bool sameOrigin =
        next.scheme() == url().scheme() && next.host() == url().host() && next.port(80) == url().port(80);
    if (policy_ == QNetworkRequest::SameOriginRedirectPolicy && !sameOrigin)
        return fail(InsecureRedirectError, QStringLiteral("Insecure redirect"));
    if (policy_ == QNetworkRequest::UserVerifiedRedirectPolicy) {
        // Followed once the caller emits redirectAllowed, as Qt waits for it.
        pendingRedirect_ = next;
        // Emitted after the target is stored, since a slot may answer with redirectAllowed right
        // away.
        emit redirected(next);
        return;
    }
    emit redirected(next);
    follow(next);
}

void PlainReply::follow(const QUrl& next) {
    // A slot on redirected may have aborted the reply just before.
    if (ended_) return;
    --redirectsLeft_;
    // As Qt does: a 303 asks for the new place's page, and so do a 301 and a 302 of a POST.
    const bool post = operation() == QNetworkAccessManager::PostOperation;
    // A POST answered by 302 goes on as GET, one answered by 307 stays a POST with its body; a PUT
    // becomes GET on a 303 but not on a 301. HEAD stays HEAD.
    if ((redirectStatus_ == 303 && operation() != QNetworkAccessManager::HeadOperation) ||
        (post && (redirectStatus_ == 301 || redirectStatus_ == 302)))
        askWithGet();
    // Set before start(), which sends to url() and picks cookies by it.
    setUrl(next);
    // A null value removes the field, so nothing of an earlier answer mixes with the next one's.
    for (const QByteArray& name : rawHeaderList()) setRawHeader(name, QByteArray());
    if (isPlainHttp(next))
        start();
    else
        followWithQt(next);
}

void PlainReply::askWithGet() {
    setOperation(QNetworkAccessManager::GetOperation);
    upload_.reset();
    // The fields that describe the body go with it, since start() and followWithQt() copy the
    // request's headers onward.
    QNetworkRequest asked = request();
    asked.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    asked.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
    setRequest(asked);
}

void PlainReply::followWithQt(const QUrl& next) {
    if (!manager_) return fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    QNetworkRequest onward = request();
    onward.setUrl(next);
    // What is left after follow() counted this hop, so Qt cannot exceed the limit of the whole
    // chain.
    onward.setMaximumRedirectsAllowed(redirectsLeft_);
    onward.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy_);
    QBuffer* data = nullptr;
    if (upload_) {
        data = new QBuffer;
        data->setData(*upload_);
        data->open(QIODevice::ReadOnly);
    }
    qt_ = manager_->createQtRequest(operation(), onward, data);
    // Qt reads the body from the buffer while it sends, so the buffer lives as long as Qt's reply.
    if (data) data->setParent(qt_);
    QNetworkReply* inner = qt_;
    connect(inner, &QNetworkReply::metaDataChanged, this, [this, inner] {
        takeQtMetaData(*inner);
        emit metaDataChanged();
    });
    connect(inner, &QNetworkReply::redirected, this, [this, inner](const QUrl& next) {
        const bool verified = policy_ == QNetworkRequest::UserVerifiedRedirectPolicy;
        // Under this policy Qt holds the hop until it is allowed, so it can still be taken over.
        // It is not counted here because follow() will count it.
        if (verified && isPlainHttp(next)) return takeOverFromQt(*inner, next);
        // Qt holds its hops to the limit it was given; ours follows, for a hop that comes back to plain http.
        --redirectsLeft_;
        setUrl(next);
        // Set before the signal, so that a slot may allow the redirect at once.
        qtRedirectPending_ = verified;
        emit redirected(next);
    });
    connect(inner, &QNetworkReply::readyRead, this, [this, inner] { dataArrived(inner->readAll()); });
    connect(inner, &QNetworkReply::finished, this, [this, inner] {
        // The reply may have ended already, for instance by an abort.
        if (ended_) return;
        body_ += inner->readAll();
        takeQtMetaData(*inner);
        setUrl(inner->url());
        if (inner->error() != NoError) {
            setError(inner->error(), inner->errorString());
            emit errorOccurred(inner->error());
        }
        complete();
    });
}

// Qt's stack would send a hop back to plain http without the owner check: it runs on ours, once the caller allows it.
void PlainReply::takeOverFromQt(QNetworkReply& inner, const QUrl& next) {
    // Before the abort below, whose error and finished would otherwise end this reply too.
    disconnect(&inner, nullptr, this, nullptr);
    // From here neither abort() nor the destructor touches Qt's reply, which deletes itself in the
    // queued call.
    qt_ = nullptr;
    qtRedirectPending_ = false;
    redirectStatus_ = inner.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt's side of the chain may have turned it into a GET (a 303, or this hop's 301 or 302 of a POST).
    if (inner.operation() == QNetworkAccessManager::GetOperation && operation() != QNetworkAccessManager::GetOperation)
        askWithGet();
    // Not within its own signal.
    QMetaObject::invokeMethod(
        &inner,
        [&inner] {
            inner.abort();
            inner.deleteLater();
        },
        Qt::QueuedConnection);
    // Goes through the same limit and policy checks as a hop of our own, then waits for the
    // caller's permission.
    redirect(next);
}

void PlainReply::takeQtMetaData(QNetworkReply& reply) {
    for (const QByteArray& name : rawHeaderList()) setRawHeader(name, QByteArray());
    for (const auto& [name, value] : reply.rawHeaderPairs()) setRawHeader(name, value);
    // An attribute Qt's reply lacks comes as an invalid value, which clears ours.
    for (const auto attribute :
         {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
          QNetworkRequest::RedirectionTargetAttribute, QNetworkRequest::ConnectionEncryptedAttribute})
        setAttribute(attribute, reply.attribute(attribute));
}

qint64 PlainReply::readData(char* data, qint64 maxSize) {
    const qint64 taken = std::min<qint64>(maxSize, body_.size());
    // 0 means that more may come, -1 that the body is at its end; QIODevice tells the two apart.
    if (taken == 0) return ended_ ? -1 : 0;
    std::memcpy(data, body_.constData(), std::size_t(taken));
    // Of 10 waiting bytes, a read of 4 leaves 6 for the next call.
    body_.remove(0, qsizetype(taken));
    return taken;
}

void PlainReply::abort() {
    if (ended_) return;
    // If Qt's reply emits finished within this call, its slot completes this one with Qt's error,
    // and fail() below finds ended_ set and does nothing.
    if (qt_) qt_->abort();
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void PlainReply::fail(NetworkError error, const QString& message) {
    if (ended_) return;
    leaveLink();
    // A redirectAllowed that comes after the failure then finds nothing to follow.
    pendingRedirect_.reset();
    setError(error, message);
    emit errorOccurred(error);
    complete();
}

void PlainReply::complete() {
    if (ended_) return;
    // Set before the signals, so a slot that calls abort() does not finish the reply a second
    // time.
    ended_ = true;
    leaveLink();
    setFinished(true);
    // The total is now known to be what was received, even where no Content-Length came.
    emit downloadProgress(received_, received_);
    emit finished();
}

CheckedNetworkAccess::CheckedNetworkAccess(QObject* parent) : QNetworkAccessManager(parent) {}

QNetworkReply* CheckedNetworkAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                                   QIODevice* outgoingData) {
    if (!isPlainHttp(request.url())) return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    std::optional<QByteArray> body;
    // Read whole at once: the caller's device is not needed after this call, and a redirect can
    // send the body again.
    if (outgoingData) body = outgoingData->readAll();
    auto* reply = new PlainReply(*this, operation, request, std::move(body));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { emit finished(reply); });
    return reply;
}

QNetworkReply* CheckedNetworkAccess::createQtRequest(Operation operation, const QNetworkRequest& request,
                                                     QIODevice* outgoingData) {
    // Calls the base class directly, so the request does not pass through the choice in
    // createRequest() again.
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

}  // namespace platform::netaccess
