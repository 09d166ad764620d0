#pragma once
// The browser sign-in to the cloud service: a temporary listener on loopback (127.0.0.1 and [::1] at one port, only
// this user's connections answered), a sign-in session bound to its port,
// the service's page in the default browser, and the one-time code the browser brings back exchanged for one API
// token per organisation, each stored as a connected account. Every outcome ends in `status`; nothing is thrown.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace platform::http {
class HttpServer;
}

namespace plix {

class IntegrationViewModel;

class QuandorCloud : public QObject {
    Q_OBJECT
public:
    enum class State { idle, startingServer, waitingForBrowser, exchanging, error };
    struct Status {
        State state = State::idle;
        QString message;  // the user-facing text of an error
        bool operator==(const Status&) const = default;
    };
    using OrganizationToken = std::pair<QString, QString>;  // organisation name, token

    static QuandorCloud& shared();
    explicit QuandorCloud(IntegrationViewModel& integrations, QObject* parent = nullptr);
    ~QuandorCloud() override;

    // The service's base URL without a trailing "/".
    QString baseURL;
    std::chrono::milliseconds timeout{std::chrono::seconds(900)};
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(15)};
    // Opens the sign-in page; the default browser unless a test puts a stand-in here.
    std::function<void(const QUrl&)> openBrowser;
    // The port each attempt tries; unset, one the system picks as free on 127.0.0.1.
    std::function<std::optional<quint16>()> pickPort;

    const Status& status() const { return status_; }
    // Runs one sign-in on the main thread; a sign-in already under way is cancelled first.
    void connect();
    // Ends a sign-in that waits for the browser: the status goes back to idle.
    void cancel();
    // The listener's port while one runs.
    std::optional<quint16> listenerPort() const { return port_; }

signals:
    void statusChanged(const plix::QuandorCloud::Status& status);

private:
    struct Callback;
    void setStatus(State state, const QString& message = {});
    void fail(const QString& message);
    void tearDown();
    bool startListener();
    void createAuthSession();
    void codeArrived(const QString& code);
    void exchange(const QString& code);
    void storeOrganizations(const std::vector<OrganizationToken>& tokens);
    QNetworkReply* post(const QString& path, const QByteArray& body);

    IntegrationViewModel& integrations_;
    Status status_;
    // One a loopback address, all at port_.
    std::vector<std::unique_ptr<platform::http::HttpServer>> servers_;
    std::shared_ptr<Callback> callback_;
    std::optional<quint16> port_;
    QTimer timeoutTimer_;
    QPointer<QNetworkReply> request_;
    QPointer<QNetworkAccessManager> network_;
    // Each sign-in's replies and code belong to it alone.
    quint64 attempt_ = 0;
};

// Pages the listener gives the browser.
QByteArray cloudSignInSuccessPage();
QByteArray cloudSignInFailurePage();

}  // namespace plix
