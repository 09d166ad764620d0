// The php.ini reader and rewriter on arbitrary file bytes: no crash, a key set to a value reads back as that value
// once the file is opened again, and PHP itself (php8.2 -n) is the judge: after a change it reads the file without
// a syntax error, the key as set and every other setting as before; after the key's removal, every other setting
// as before; a refused change is one PHP would not read either, a line added at the end being lost to it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/php/PhpConfigurationFile.h"

namespace {

const char* const keys[] = {"memory_limit",  "upload_max_filesize", "post_max_size",  "max_execution_time",
                            "date.timezone", "error_reporting",     "display_errors", "extension"};

// What PHP reads from the file: its scanner's settings (parse_ini_file, flattened, without `key`) and the key as
// the configuration holds it (get_cfg_var), as "key=hex" lines; none when PHP cannot read the file. The reading goes
// to a file of its own: PHP's start-up warnings on its output quote the file's values (date.timezone = 256M), which
// may hold any line at all.
std::optional<QByteArray> phpReading(const QString& path, const QString& key) {
    const QString out = path + QStringLiteral(".reading");
    QFile::remove(out);
    QProcess php;
    php.start(
        QStringLiteral("php8.2"),
        {QStringLiteral("-n"), QStringLiteral("-c"), path, QStringLiteral("-r"),
         QStringLiteral("$a = @parse_ini_file($argv[1]); if ($a === false) exit(3); unset($a[$argv[2]]);"
                        " $o = ''; foreach ($a as $k => $v) $o .= '@' . bin2hex($k) . '=' . bin2hex($v) . \"\\n\";"
                        " $v = get_cfg_var($argv[2]); $o .= ($v === false ? '@NONE' : '@KEY=' . bin2hex($v)) . \"\\n\";"
                        " if (file_put_contents($argv[3], $o) === false) exit(4);"),
         path, key, out});
    if (!php.waitForFinished(30000)) std::abort();
    const QByteArray errors = php.readAllStandardError() + php.readAllStandardOutput();
    if (php.exitCode() == 4) std::abort();
    if (php.exitCode() != 0 || errors.contains("syntax error")) return std::nullopt;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
}

// Whether PHP reads a line added at the end of the file as written: then no quote is left open to take it in, and
// a change refused for one is a difference.
bool phpReadsAnAddedLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    QByteArray bytes = file.readAll();
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && !bytes.endsWith('\r')) bytes += '\n';
    const QString probe = path + QStringLiteral(".probe");
    QFile out(probe);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    out.write(bytes + "plix_probe=1\n");
    out.close();
    const std::optional<QByteArray> reading = phpReading(probe, QStringLiteral("plix_probe"));
    return reading && reading->endsWith("@KEY=" + QByteArray("1").toHex() + '\n');
}

QByteArray withoutKeyLine(const QByteArray& reading) {
    return reading.left(reading.lastIndexOf('\n', reading.size() - 2) + 1);
}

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
    // PHP's reading before the change; a file PHP cannot read is no file it would read differently after it.
    const bool judged = key != QLatin1String("extension");
    const std::optional<QByteArray> before = judged ? phpReading(path, key) : std::nullopt;
    if (!file->replaceValue(key, value)) {
        // Refused: only a file where PHP too would not read the change as written.
        if (phpReadsAnAddedLine(path)) std::abort();
        return 0;
    }
    auto again = plix::PhpConfigurationFile::open(path);
    if (!again) std::abort();
    const auto found = again->findValue(key);
    if (!found || found->value != value) std::abort();
    if (before) {
        const std::optional<QByteArray> after = phpReading(path, key);
        if (!after) std::abort();  // the change broke the file for PHP
        if (withoutKeyLine(*after) != withoutKeyLine(*before)) std::abort();  // another setting reads differently
        const QByteArray expected = (data[0] & 0x80) ? QByteArray("256M") : QByteArray("Europe/Berlin");
        // The command line's PHP holds its own max_execution_time and display_errors, whatever the file says.
        const bool forcedByTheCommandLine =
            key == QLatin1String("max_execution_time") || key == QLatin1String("display_errors");
        if (!forcedByTheCommandLine && !after->endsWith("@KEY=" + expected.toHex() + '\n'))
            std::abort();  // PHP reads another value
    }
    // Removing it leaves a file that still reads, and PHP reads every other setting as before.
    if (!again->replaceValue(key, QString())) {
        if (phpReadsAnAddedLine(path)) std::abort();
        return 0;
    }
    if (!plix::PhpConfigurationFile::open(path)) std::abort();
    if (before) {
        const std::optional<QByteArray> removed = phpReading(path, key);
        if (!removed || withoutKeyLine(*removed) != withoutKeyLine(*before)) std::abort();
    }
    return 0;
}
