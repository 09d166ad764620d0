/*
 * Builds the mailer settings as text, with one set of lines for the SMTP dialect and one for the
 * cloud-mail dialect. Only the port differs between calls for the same dialect, and it comes from
 * the configuration loaded on entry.
 */
#include "app/mail/MailEnvSnippet.h"

#include <QStringList>

#include "app/foundation/PlixConfig.h"

namespace plix {

QString mailEnvSnippet(SiteEnvDialect runtime, bool trailingNewline) {
    const PlixConfig config = PlixConfig::load();
    QStringList lines;
    if (runtime == SiteEnvDialect::quandor) {
        // "${APP_NAME}" goes out literally, quotes included; nothing is substituted here.
        lines = {QStringLiteral("MAIL_MAILER=smtp"), QStringLiteral("MAIL_HOST=127.0.0.1"),
                 QStringLiteral("MAIL_PORT=") + QString::number(config.smtpPort),
                 QStringLiteral("MAIL_USERNAME=\"${APP_NAME}\""), QStringLiteral("MAIL_ENCRYPTION=null")};
    } else {
        // Placeholder credentials: the SDK needs some to sign with, and the relay does not check them.
        lines = {QStringLiteral("MAIL_MAILER=ses"),
                 QStringLiteral("AWS_ENDPOINT_URL_SESV2=http://127.0.0.1:") + QString::number(config.apiPort),
                 QStringLiteral("AWS_DEFAULT_REGION=us-east-1"),
                 QStringLiteral("AWS_ACCESS_KEY_ID=plix"),
                 QStringLiteral("AWS_SECRET_ACCESS_KEY=tinyguard"),
                 QStringLiteral("SES_CONFIGURATION_SET=\"${APP_NAME}\"")};
    }
    // join puts breaks only between lines, so the last one ends without any unless asked for.
    QString text = lines.join('\n');
    if (trailingNewline) text += '\n';
    return text;
}

}  // namespace plix
