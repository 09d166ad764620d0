// The mail .env lines per runtime, with the ports of the configuration file as it is at each call.
#include <gtest/gtest.h>

#include <QFile>

#include "app/foundation/PlixConfig.h"
#include "app/mail/MailEnvSnippet.h"

namespace plix {
namespace {

const QString smtp2525 =
    "MAIL_MAILER=smtp\nMAIL_HOST=127.0.0.1\nMAIL_PORT=2525\nMAIL_USERNAME=\"${APP_NAME}\"\nMAIL_ENCRYPTION=null";
const QString cloud2304 =
    "MAIL_MAILER=ses\nAWS_ENDPOINT_URL_SESV2=http://127.0.0.1:2304\nAWS_DEFAULT_REGION=us-east-1\n"
    "AWS_ACCESS_KEY_ID=plix\nAWS_SECRET_ACCESS_KEY=tinyguard\nSES_CONFIGURATION_SET=\"${APP_NAME}\"";

void writeConfig(const QByteArray& text) {
    QFile file(PlixConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(MailEnvSnippet, LinesPerRuntimeWithThePortsOfTheConfigurationFile) {
    struct Case {
        const char* what;
        std::function<void()> configure;
        SiteEnvDialect runtime;
        bool trailingNewline;
        QString expected;
    };
    auto ports = [](qint64 smtp, qint64 api) {
        return [=] {
            PlixConfig::update([&](PlixConfig& config) {
                config.smtpPort = smtp;
                config.apiPort = api;
            });
        };
    };
    auto missing = [] { QFile::remove(PlixConfig::filePath()); };
    auto undecodable = [] { writeConfig("{\"smtpPort\": \"not a number\""); };
    const Case cases[] = {
        {"PHP, no file", missing, SiteEnvDialect::quandor, false, smtp2525},
        {"Go, no file", missing, SiteEnvDialect::quandorGo, false, cloud2304},
        {"Rust, no file", missing, SiteEnvDialect::quandorRust, false, cloud2304},
        {"PHP, for the pasteboard", missing, SiteEnvDialect::quandor, true, smtp2525 + "\n"},
        {"Rust, for the pasteboard", missing, SiteEnvDialect::quandorRust, true, cloud2304 + "\n"},
        {"PHP, ports changed", ports(1025, 8025), SiteEnvDialect::quandor, false,
         QString(smtp2525).replace("2525", "1025")},
        {"Go, ports changed", ports(1025, 8025), SiteEnvDialect::quandorGo, false,
         QString(cloud2304).replace("2304", "8025")},
        {"PHP, a file that does not decode", undecodable, SiteEnvDialect::quandor, false, smtp2525},
        {"Go, a file that does not decode", undecodable, SiteEnvDialect::quandorGo, false, cloud2304},
    };
    for (const Case& c : cases) {
        c.configure();
        EXPECT_EQ(mailEnvSnippet(c.runtime, c.trailingNewline), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace plix
