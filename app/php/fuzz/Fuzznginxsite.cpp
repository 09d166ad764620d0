// The web-server files the upload limit is written into (the main plix.conf and a site's file in the site tool's
// "Nginx" folder), and the isolation marker read from a site's file, on arbitrary file bytes: no crash, a second
// change to the same limit changes nothing, and an isolated version reads as digits only.
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/php/PhpConfigManager.h"
#include "tests/support/FuzzFolder.h"

namespace {

const char* const limits[] = {"64M", "0", "100M", "1024M", "M", "2"};

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The application's folders in a folder of the run.
    const char* home = plix::fuzz::ownFolder("nginx").c_str();
    ::setenv("HOME", home, 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, home, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString config = plix::Paths::shared().baseDir + QStringLiteral("/config/");
    const QString siteFolder = config + QStringLiteral("tessik/Nginx/");
    QDir().mkpath(config + QStringLiteral("nginx"));
    QDir().mkpath(siteFolder);
    const QString main = config + QStringLiteral("nginx/plix.conf"), site = siteFolder + QStringLiteral("blog.test");
    write(main, text);
    write(site, text);

    const QString limit = QString::fromLatin1(limits[data[0] % std::size(limits)]);
    plix::PhpConfigManager::applyNginxDirective(QStringLiteral("client_max_body_size"), limit);
    const QByteArray once = contents(site);
    if (contents(main) != once) std::abort();  // the same bytes take the same change
    plix::PhpConfigManager::applyNginxDirective(QStringLiteral("client_max_body_size"), limit);
    if (contents(site) != once || contents(main) != once) std::abort();

    if (const auto version = plix::isolatedPhpVersion(QStringLiteral("blog.test"), siteFolder))
        for (QChar c : *version)
            if (!c.isDigit() || c.unicode() > 127) std::abort();
    return 0;
}
