// The php.ini reader and rewriter on arbitrary file bytes: no crash, a key set to a value reads back as that value
// once the file is opened again, and PHP itself (php8.2 -n) is the judge: after a change it reads the file without
// a syntax error, the key as set and every other setting as before; after the key's removal, every other setting
// as before; a refused change is one PHP would not read either, a line added at the end being lost to it. A
// failure says which of those did not hold, with the file given and the file as Plix left it, and the run's folder
// goes with the run.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/php/PhpConfigurationFile.h"
#include "tests/support/FuzzFolder.h"

namespace {

// The input under way, for the report of a failure.
struct Input {
    QString path;
    QByteArray given;
    QString key;
    QString value;
};

Input& input() {
    static Input under;
    return under;
}

// Ends the run as failed (libFuzzer keeps the input as a crash artifact): what did not hold, the key, the file
// given and the file as it is now. The folder is removed as the run exits.
[[noreturn]] void fail(const char* what) {
    QFile file(input().path);
    const QByteArray left = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
    std::fprintf(stderr,
                 "php.ini fuzzer: %s (%s set to %s, then removed)\n--- the file given:\n%s\n--- the file as Plix "
                 "left it:\n%s\n--- end\n",
                 what, qPrintable(input().key), qPrintable(input().value), input().given.constData(), left.constData());
    std::fflush(stderr);
    std::exit(1);
}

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
    // However loaded the machine, PHP is waited for: a run that hangs is libFuzzer's timeout to catch.
    if (!php.waitForFinished(-1)) fail("PHP did not run");
    const QByteArray errors = php.readAllStandardError() + php.readAllStandardOutput();
    if (php.exitCode() == 4) fail("PHP could not write its reading");
    if (php.exitCode() != 0 || errors.contains("syntax error")) return std::nullopt;
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) fail("PHP's reading is missing");
    return file.readAll();
}

// Whether PHP reads a line added at the end of the file as written: then no quote is left open to take it in, and
// a change refused for one is a difference.
bool phpReadsAnAddedLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail("the file cannot be read");
    QByteArray bytes = file.readAll();
    if (!bytes.isEmpty() && !bytes.endsWith('\n') && !bytes.endsWith('\r')) bytes += '\n';
    const QString probe = path + QStringLiteral(".probe");
    QFile out(probe);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("the probe cannot be written");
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
    const QString path = QString::fromStdString(plix::fuzz::ownFolder("phpini")) + QStringLiteral("/php.ini");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("the file cannot be written");
    out.write(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    out.close();

    auto file = plix::PhpConfigurationFile::open(path);
    if (!file) return 0;
    const QString key = QString::fromLatin1(keys[data[0] % std::size(keys)]);
    (void)file->findValue(key);
    const QString value = (data[0] & 0x80) ? QStringLiteral("256M") : QStringLiteral("\"Europe/Berlin\"");
    input() = {path, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)), key, value};
    // PHP's reading before the change; a file PHP cannot read is no file it would read differently after it.
    const bool judged = key != QLatin1String("extension");
    const std::optional<QByteArray> before = judged ? phpReading(path, key) : std::nullopt;
    if (!file->replaceValue(key, value)) {
        // Refused: only a file where PHP too would not read the change as written.
        if (phpReadsAnAddedLine(path)) fail("the change was refused, but PHP reads a line added at the end");
        return 0;
    }
    auto again = plix::PhpConfigurationFile::open(path);
    if (!again) fail("the changed file no longer opens");
    const auto found = again->findValue(key);
    if (!found || found->value != value) fail("the key does not read back as set");
    if (before) {
        const std::optional<QByteArray> after = phpReading(path, key);
        if (!after) fail("PHP cannot read the changed file");
        if (withoutKeyLine(*after) != withoutKeyLine(*before)) fail("PHP reads another setting differently");
        const QByteArray expected = (data[0] & 0x80) ? QByteArray("256M") : QByteArray("Europe/Berlin");
        // The command line's PHP holds its own max_execution_time and display_errors, whatever the file says.
        const bool forcedByTheCommandLine =
            key == QLatin1String("max_execution_time") || key == QLatin1String("display_errors");
        if (!forcedByTheCommandLine && !after->endsWith("@KEY=" + expected.toHex() + '\n'))
            fail("PHP reads another value for the key");
    }
    // Removing it leaves a file that still reads, and PHP reads every other setting as before.
    if (!again->replaceValue(key, QString())) {
        if (phpReadsAnAddedLine(path)) fail("the removal was refused, but PHP reads a line added at the end");
        return 0;
    }
    if (!plix::PhpConfigurationFile::open(path)) fail("the file no longer opens after the removal");
    if (before) {
        const std::optional<QByteArray> removed = phpReading(path, key);
        if (!removed || withoutKeyLine(*removed) != withoutKeyLine(*before))
            fail("after the removal PHP reads another setting differently");
    }
    return 0;
}
