#pragma once
// One GET of a page or an icon of the user's own site, as the application sends them: "User-Agent"
// "PlixApplications" and "X-Plix-Internal" "1", a time-out without data, a body bound where it is read, and the
// site tool's own authority trusted beside the system's, since a secured site's certificate is signed by it.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QObject;

namespace plix {

struct LocalSiteFetch {
    struct Result {
        bool arrived = false;  // an HTTP answer came, whatever its status
        bool overLimit = false;  // the body went past the bound and was cut off there
        bool timedOut = false;  // nothing came for the whole time-out
        bool hostNotFound = false;  // the address's name did not resolve
        QByteArray body;
        QUrl finalUrl;  // after redirects
        QString charset;  // the character set the answer names, or empty
    };
    // Whether a redirect to that address is followed; a refused one ends the fetch with nothing arrived.
    using RedirectRule = std::function<bool(const QUrl& target)>;
    // done runs on the manager's thread, while context lives. Without a rule, redirects follow the manager's policy.
    static void get(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout,
                    qint64 bodyLimit, QObject* context, std::function<void(const Result&)> done,
                    RedirectRule followRedirect = {});
    // The system's authorities and the site tool's, read afresh: a first "secure" makes the authority.
    static QSslConfiguration localSitesTls();
};

}  // namespace plix
