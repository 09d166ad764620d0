// The php.ini reader and rewriter on arbitrary file bytes: no crash, and a key set to a value reads back as that
// value once the file is opened again.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "app/php/PhpConfigurationFile.h"

namespace {

const char* const keys[] = {"memory_limit",  "upload_max_filesize", "post_max_size",  "max_execution_time",
                            "date.timezone", "error_reporting",     "display_errors", "extension"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/php.ini");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    out.close();

    auto file = plix::PhpConfigurationFile::open(path);
    if (!file) return 0;
    const QString key = QString::fromLatin1(keys[data[0] % std::size(keys)]);
    (void)file->findValue(key);
    const QString value = (data[0] & 0x80) ? QStringLiteral("256M") : QStringLiteral("\"Europe/Berlin\"");
    if (!file->replaceValue(key, value)) return 0;
    auto again = plix::PhpConfigurationFile::open(path);
    if (!again) std::abort();
    const auto found = again->findValue(key);
    if (!found || found->value != value) std::abort();
    // Removing it leaves a file that still reads.
    if (again->replaceValue(key, QString()) && !plix::PhpConfigurationFile::open(path)) std::abort();
    return 0;
}
