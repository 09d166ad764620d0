#pragma once
// The mail-server companion, run as the user: it accepts SMTP on the configured port, keeps attachments in the
// log folder and reports received mail to the internal API server.
#include <QString>

#include "app/services/Service.h"

namespace plix {

class Mailservice : public Service {
    Q_OBJECT
public:
    explicit Mailservice(QObject* parent = nullptr) : Service(QStringLiteral("Mails"), parent) {}

    // <base>/bin/tools/mailserver
    static QString executablePath();
    // "<exe>" --port=<smtpPort> --attachmentStorage="<base>/Log/mail/" --websocketPort=<apiPort>
    static QString launchCommand();

    // Runs the command; without the companion program the start fails at once with a line naming it.
    void launch() override;
    QString expectedExecutable() const override { return executablePath(); }
};

}  // namespace plix
