#pragma once
// Qt's network access for every client that may send a secret or a user's request to this machine: a plain http
// request goes over exchangePlain (PlainHttp.h), which sends nothing to a listener of another account; any other
// goes to Qt as it stands. Callers keep what Qt's replies give them: status, headers, body, redirects followed by
// the request's policy (one that leads to https goes on through Qt), cookies, the transfer time-out, upload bodies
// of any verb, readyRead, downloadProgress, finished, abort. A listener of another account gives
// ConnectionRefusedError with the sentence "the server listening on 127.0.0.1:P belongs to another account;
// nothing was sent".
#include <QNetworkAccessManager>

namespace platform::netaccess {

class CheckedNetworkAccess : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit CheckedNetworkAccess(QObject* parent = nullptr);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    friend class PlainReply;
    // Qt's own reply, for a redirect that leaves plain http.
    QNetworkReply* createQtRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData);
};

}  // namespace platform::netaccess
