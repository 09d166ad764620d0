/*
 * Writes PHP limits into php.ini files and size directives into nginx configurations. A limit is
 * checked first, then written through setKey, and a shared timer then restarts the FPM services
 * once changes have paused. The nginx path reads each file, lets withNginxDirective compute the
 * new text from token positions, and writes only on a difference. Neither that path nor
 * applyDefaults, which carries the preferred version's limits over to another version, schedules a
 * restart.
 */
#include "app/php/PhpConfigManager.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include "app/process/StreamReader.h"
#include "app/base/ResourceFiles.h"
#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/PhpVersions.h"
#include "app/php/Logging.h"

namespace plix {
namespace {

QString keepOnly(const QString& text, const QString& allowed) {
    QString kept;
    for (QChar c : text)
        if (allowed.contains(c)) kept += c;
    return kept;
}

// One pending restart for the whole process, made on first use.
QTimer& fpmRestartTimer() {
    // Never deleted, so no timer destructor runs during static teardown at exit. It belongs to the
    // thread of the first call, which needs a running event loop for the timeout to arrive.
    static QTimer* const timer = [] {
        auto* made = new QTimer;
        made->setSingleShot(true);
        made->setTimerType(Qt::PreciseTimer);
        made->setInterval(PhpConfigManager::restartDelayMilliseconds);
        return made;
    }();
    return *timer;
}

// Every change re-arms the restart, and the restarter it was handed is the one that restarts.
void scheduleFpmRestart(ServiceRestarter& restarter) {
    QTimer& timer = fpmRestartTimer();
    // Without this, the connections of earlier calls would remain and one timeout would restart
    // the services several times.
    timer.disconnect();
    // The restarter is held by reference until the timeout, so it has to outlive the delay.
    QObject::connect(&timer, &QTimer::timeout, [&restarter] { restartInstalledFpmServices(restarter); });
    // Starting a running timer begins its interval again, so a burst of changes ends in one
    // restart, a full delay after the last.
    timer.start();
}

bool writeIfChanged(const QString& path, const QString& original, const QString& text) {
    // Unchanged text counts as success and leaves the file untouched.
    if (text == original) return true;
    return replaceFile(path, text.toUtf8());
}

// One token of an nginx configuration: a word (quotes included), or one of ";", "{" and "}". Blanks of any kind
// separate tokens; "#" at the start of a token comments out the rest of the line.
struct NginxToken {
    qsizetype start = 0, end = 0;
};

// Tokens are positions into the text, so an edit can replace one word and keep all spacing and
// comments. For "root /;" they are 0-4, 5-6 and 6-7.
QList<NginxToken> nginxTokens(const QString& text) {
    QList<NginxToken> tokens;
    const auto isBlank = [](QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (isBlank(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == ';' || c == '{' || c == '}') {
            tokens.append({i, i + 1});
            ++i;
        } else {
            const qsizetype start = i;
            if (c == '"' || c == '\'') {
                for (++i; i < text.size() && text[i] != c; ++i)
                    if (text[i] == '\\') ++i;
                // Steps past the closing quote. With no closing quote, or a backslash as the last
                // character, the position would pass the end, so it is capped there.
                i = qMin(i + 1, text.size());
            } else {
                while (i < text.size() && !isBlank(text[i]) && text[i] != ';' && text[i] != '{' && text[i] != '}') ++i;
            }
            tokens.append({start, i});
        }
    }
    return tokens;
}

// A php.ini that does not open is skipped without a message, and a failed change is only logged;
// callers learn of neither.
void setKey(const QString& version, const QString& key, const QString& value) {
    auto file = PhpConfigurationFile::open(phpIniPath(version));
    if (!file) return;
    if (auto changed = file->replaceValue(key, value); !changed)
        qCInfo(lcPhp).noquote() << "Failed to update PHP config for " + version + ": " + changed.error().message;
}

}  // namespace

// Replaces the value wherever the directive already stands with a single argument; only when there
// is none does it insert a line after each "root /;". With neither present the text comes back
// unchanged. Turning "client_max_body_size 2M;" into 64M touches just the two characters "2M".
QString PhpConfigManager::withNginxDirective(const QString& text, const QString& directive, const QString& value) {
    const QList<NginxToken> tokens = nginxTokens(text);
    const auto word = [&](qsizetype index) {
        return QStringView(text).mid(tokens[index].start, tokens[index].end - tokens[index].start);
    };
    // Each directive: its words, from the first to the ";" (or block) that ends it.
    QList<std::pair<qsizetype, qsizetype>> statements;
    for (qsizetype first = 0, i = 0; i < tokens.size(); ++i) {
        const QStringView current = word(i);
        if (current == u";" || current == u"{" || current == u"}") {
            // Only a ";" completes a statement. The words before "{" are a block's header and are
            // dropped, as are words left unfinished at the end of the text.
            if (current == u";" && i > first) statements.append({first, i});
            first = i + 1;
        }
    }
    QString changed = text;
    QList<std::pair<qsizetype, qsizetype>> values;
    QList<qsizetype> roots;
    for (const auto& [first, semicolon] : statements) {
        // A distance of 2 means one name and one value: in "client_max_body_size 2M;" the name is
        // token 0 and the ";" token 2.
        if (word(first) == directive && semicolon - first == 2)
            values.append({tokens[first + 1].start, tokens[first + 1].end});
        if (word(first) == u"root" && semicolon - first == 2 && word(first + 1) == u"/")
            roots.append(tokens[semicolon].end);
    }
    // From the end, so that earlier positions stay where they are.
    if (!values.isEmpty()) {
        for (qsizetype i = values.size() - 1; i >= 0; --i)
            changed.replace(values[i].first, values[i].second - values[i].first, value);
        return changed;
    }
    // A line goes in only where a directive can begin: not inside a quoted word, and not after words that a ";"
    // has not ended yet (they would make the new line part of their directive).
    const auto beginsDirective = [&](qsizetype position) {
        // The tokens describe the original text, yet they still fit here: insertions run from the
        // last root to the first, so whatever was added lies at or after the position asked about.
        // In "root /; index" followed by a line feed, the last token before the new line is
        // "index", so nothing is inserted.
        std::optional<qsizetype> before;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            if (tokens[i].start < position && position < tokens[i].end) return false;
            if (tokens[i].end <= position) before = i;
        }
        if (!before) return true;
        const QStringView last = word(*before);
        return last == u";" || last == u"{" || last == u"}";
    };
    // After every "root /;" line, in that line's own line end.
    for (qsizetype i = roots.size() - 1; i >= 0; --i) {
        const qsizetype lineFeed = changed.indexOf('\n', roots[i]);
        // Without a line feed after the "root /;" there is no following line to insert at, so that
        // root is skipped.
        if (lineFeed < 0 || !beginsDirective(lineFeed + 1)) continue;
        const QString end =
            lineFeed > 0 && changed[lineFeed - 1] == '\r' ? QStringLiteral("\r\n") : QStringLiteral("\n");
        changed.insert(lineFeed + 1, QStringLiteral("    ") + directive + ' ' + value + ';' + end);
    }
    return changed;
}

bool PhpConfigManager::isValidLimit(const QString& value) {
    // "\z" matches only at the very end, whereas "$" would also accept a trailing line feed and
    // let it into the php.ini.
    static const QRegularExpression limit(QStringLiteral("^(-1|[0-9]+[KMGkmg]?)\\z"));
    return value.isEmpty() || limit.match(value).hasMatch();
}

std::pair<QString, QString> PhpConfigManager::currentLimits(const QString& version) {
    // These stand when the file does not open or lacks the key.
    QString memory = QStringLiteral("128"), upload = QStringLiteral("2");
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        if (auto found = file->findValue(QStringLiteral("memory_limit"))) memory = found->value;
        if (auto found = file->findValue(QStringLiteral("upload_max_filesize"))) upload = found->value;
    }
    // The minus sign is kept for memory alone, so that "-1" survives.
    return {keepOnly(memory, QStringLiteral("0123456789-")), keepOnly(upload, QStringLiteral("0123456789"))};
}

void PhpConfigManager::applyToAllVersions(const QString& key, const QString& value, ServiceRestarter& restarter) {
    // A bare "M" is a unit without a number and is written as an empty value, which isValidLimit
    // accepts.
    const QString written = value == QLatin1String("M") ? QString() : value;
    if (!isValidLimit(written)) {
        qCInfo(lcPhp).noquote() << "Refused the PHP limit " + key + " = " + value +
                                       ": digits with an optional unit, or -1";
        return;
    }
    for (PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->isInstalled()) setKey(version->version(), key, written);
    // Runs even when no file was changed.
    scheduleFpmRestart(restarter);
}

void PhpConfigManager::applyToVersion(const QString& version, const QString& key, const QString& value,
                                      ServiceRestarter& restarter) {
    const QString written = value == QLatin1String("M") ? QString() : value;
    if (!isValidLimit(written)) {
        qCInfo(lcPhp).noquote() << "Refused the PHP limit " + key + " = " + value +
                                       ": digits with an optional unit, or -1";
        return;
    }
    setKey(version, key, written);
    scheduleFpmRestart(restarter);
}

void PhpConfigManager::applyNginxDirective(const QString& directive, const QString& value) {
    // Here a bare "M" becomes "0", which for client_max_body_size switches nginx's size check off.
    const QString written = value == QLatin1String("M") ? QStringLiteral("0") : value;
    static const QRegularExpression size(QStringLiteral("^[0-9]+M?\\z"));
    static const QRegularExpression name(QStringLiteral("^[a-z_]+\\z"));
    // Both strings go into the configuration as they are, so a blank, ";" or "{" in them could end
    // the directive or open another. "64M" and "0" pass; "-1" and "1G" do not.
    if (!size.match(written).hasMatch() || !name.match(directive).hasMatch()) {
        qCInfo(lcPhp).noquote() << "Refused the web-server setting " + directive + " " + value +
                                       ": digits with an optional M";
        return;
    }
    const QString config = Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir);
    QStringList files{Paths::ensuredFolder(QStringLiteral("nginx"), config) + QStringLiteral("plix.conf")};
    const QString perSite =
        Paths::ensuredFolder(QStringLiteral("Nginx"), Paths::ensuredFolder(QStringLiteral("tessik"), config));
    for (const QFileInfo& entry : QDir(perSite).entryInfoList(QDir::Files, QDir::NoSort)) files << entry.filePath();

    for (const QString& path : files) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) continue;
        const std::optional<QString> decoded = decodeUtf8Strictly(in.readAll());
        // Text that does not decode is left alone, since writing it back as UTF-8 would lose the
        // original bytes.
        if (!decoded) continue;
        writeIfChanged(path, *decoded, withNginxDirective(*decoded, directive, written));
    }
}

void PhpConfigManager::applyDefaults(const QString& version) {
    const auto [memory, upload] = currentLimits(RuntimeCatalogue::preferredPhpVersion());
    // "-1" means no limit in PHP and takes no unit; a plain "256" becomes "256M".
    const QString memoryValue = memory == QLatin1String("-1") ? memory : memory.isEmpty() ? QString() : memory + 'M';
    const QString uploadValue = upload.isEmpty() ? QString() : upload + 'M';
    if (auto file = PhpConfigurationFile::open(phpIniPath(version))) {
        // post_max_size follows the upload limit, because PHP also holds an upload to the size of
        // the whole request.
        auto changed = file->replaceValues({{QStringLiteral("memory_limit"), memoryValue},
                                            {QStringLiteral("upload_max_filesize"), uploadValue},
                                            {QStringLiteral("post_max_size"), uploadValue}});
        if (!changed) {
            qCInfo(lcPhp).noquote() << "Failed to apply config to PHP version " + version + ": " +
                                           changed.error().message;
            // A failed php.ini change leaves nginx as it was; a php.ini that does not open does
            // not stop the step below.
            return;
        }
    }
    // An empty upload limit arrives as a bare "M" and is therefore written as "0".
    applyNginxDirective(QStringLiteral("client_max_body_size"), upload + 'M');
}

}  // namespace plix

// Test executables drop a restart an earlier case left pending, which would otherwise come in the next case. On the
// main thread, between cases.
extern "C" void plix_test_forget_pending_fpm_restart() { plix::fpmRestartTimer().stop(); }
