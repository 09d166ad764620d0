/*
 * Sends one asynchronous GET and gathers the answer in a shared Result, which done receives once
 * the reply has finished. readyRead moves data into the body up to the bound, redirected puts each
 * target to the caller's rule, and finished takes the remainder, sorts out why nothing arrived and
 * calls done. The shared pointers carry state between these handlers, which run after get has
 * returned.
 */
#include "app/sites/fetch/LocalSiteFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>

#include <memory>

#include "app/base/TessikConfig.h"

namespace plix {

QSslConfiguration LocalSiteFetch::localSitesTls() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This extends a copy of the default configuration, so other requests are unaffected. fromPath
    // gives an empty list when the file does not exist, which leaves just the default authorities.
    tls.addCaCertificates(QSslCertificate::fromPath(TessikConfig::folder() + QStringLiteral("CA/PlixCA.crt")));
    return tls;
}

void LocalSiteFetch::get(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout,
                         qint64 bodyLimit, QObject* context, std::function<void(const Result&)> done,
                         RedirectRule followRedirect) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "PlixApplications");
    request.setRawHeader("X-Plix-Internal", "1");
    request.setTransferTimeout(int(timeout.count()));
    // Also for a plain address: a secured site sends it on to its https one.
    request.setSslConfiguration(localSitesTls());
    // Under this policy a redirect waits until redirectAllowed is emitted, so the handler below
    // has to either emit it or abort.
    if (followRedirect)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    auto result = std::make_shared<Result>();
    auto refused = std::make_shared<bool>(false);
    if (followRedirect)
        QObject::connect(reply, &QNetworkReply::redirected, reply,
                         [reply, refused, followRedirect](const QUrl& target) {
                             if (followRedirect(reply->url().resolved(target))) return emit reply->redirectAllowed();
                             *refused = true;
                             reply->abort();
                         });
    // Reads what has come, up to the bound; more than that stops the transfer.
    auto take = [reply, result, bodyLimit] {
        // The abort below emits finished, which calls take again; this test ends that second call.
        // An aborted reply is closed and can no longer be read.
        if (result->overLimit || !reply->isOpen()) return;
        const qint64 room = bodyLimit - result->body.size();
        // With a bound of 1000, 900 bytes held and 300 waiting, 100 are read and the 200 left over
        // mark the body as too long. A body of exactly 1000 leaves nothing waiting and passes.
        result->body += reply->read(std::max<qint64>(0, std::min(room, reply->bytesAvailable())));
        if (reply->bytesAvailable() > 0) {
            result->overLimit = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, result, take, refused, done = std::move(done)] {
        reply->deleteLater();
        // Data can still be buffered at this point. It is read first because overLimit, which take
        // may set, is used for timedOut below.
        take();
        // A 404 has a status and counts as arrived. A refused redirect has one too, so the flag is
        // needed to rule it out.
        result->arrived = !*refused && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Our own aborts (a refused redirect, the bound) are no time-out; the transfer time-out cancels the reply.
        result->timedOut =
            !result->arrived && !*refused && !result->overLimit &&
            (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError);
        result->hostNotFound = !result->arrived && reply->error() == QNetworkReply::HostNotFoundError;
        result->finalUrl = reply->url();
        // The quotes are left out of the capture: charset="utf-8" gives utf-8.
        static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                QRegularExpression::CaseInsensitiveOption);
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (auto match = charset.match(type); match.hasMatch()) result->charset = match.captured(1);
        done(*result);
    });
}

}  // namespace plix
