#pragma once
// The agents' questions and plans that wait for the user, of every site, kept on the main thread: each gets a
// desktop notification whose click brings the site's open Studio window (one the user opened) to it or opens one
// there, and the tray's Studio entry lists them. The Studio window opens through the desktop (xdg-open), as an
// address the user typed would: a navigation no site's page started, so the window that shows the question is one
// that may answer it.
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace platform::notify {
class Delegate;
class UserNotificationCenter;
}  // namespace platform::notify

namespace plix {

class StudioQuestions : public QObject {
    Q_OBJECT
public:
    struct Waiting {
        QString site;
        QString conversation;  // empty for a session without conversations
        QString text;  // what the agent asks, in one short line
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };

    // Where its notifications go and how it opens a page; the application's own by default.
    struct Outlets {
        std::function<platform::notify::UserNotificationCenter&()> center;
        std::function<platform::notify::Delegate*()> delegate;
        std::function<void(const QUrl&)> openUrl;
        // Whether the user wants the agents' notifications.
        std::function<bool()> notify;
        // The Studio window at a question (its address, site and conversation); unset: openUrl.
        std::function<void(const QUrl&, const QString&, const QString&)> showWindow = {};
    };
    explicit StudioQuestions(Outlets outlets);
    // The application's, made on first use on the main thread.
    static StudioQuestions& shared();

    // Main thread. A question of a conversation replaces the one it had; a cleared one's notification goes.
    void asked(const QString& site, const QString& conversation, const QString& text);
    void cleared(const QString& site, const QStringList& conversations);
    const QList<Waiting>& waiting() const { return waiting_; }
    // The site's Studio window at the conversation: its open one, or one through the desktop.
    void open(const QString& site, const QString& conversation) const;

    // The identifier of a question's notification, and its action button.
    static QString notificationIdentifier(const QString& site, const QString& conversation);
    static inline const QString category = QStringLiteral("studio.question");
    static inline const QString answerAction = QStringLiteral("studio.question.answer");

signals:
    void changed();

private:
    Outlets outlets_;
    QList<Waiting> waiting_;
};

// The one line a notification and the tray show of a question or plan message ("ask_user.question",
// "agent.plan_approval"): its first question's words, cut, each mark that hides or reorders text named.
QString studioQuestionLine(const QString& type, const QString& question);

}  // namespace plix
