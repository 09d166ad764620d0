/*
 * Finds which installed PHP versions satisfy a Composer project's constraints by running a PHP
 * script over the project's files. The check gathers the versions, writes the script to a private
 * folder, runs it with capped output and passes the JSON to decode; the queries then choose from
 * the decoded versions, newest first. A failed step gives no result instead of a partial one. The
 * calling thread waits until the script has ended.
 */
#include "app/newsite/PHPCompatibility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/php/records/PhpVersion.h"
#include "app/base/ResourceFiles.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "platform/process/Task.h"

namespace plix {
namespace {

// Each version is judged as its patch release 99: 8.2 becomes 8.2.99, which meets "^8.2.5" but not
// "<8.2.10". The first unmet constraint is reported, in the order composer.json, the lock file's
// platform, then its packages. A constraint that cannot be parsed blocks nothing, yet still counts
// for hasConstraints.
const char* const script = R"PHP(<?php
// Judges PHP versions against the PHP constraints of a Composer project.
// Arguments: the constraint library's autoloader, the project folder, the versions.
if ($argc < 3) { exit(2); }
require $argv[1];
$project = $argv[2];
$versions = array_slice($argv, 3);
$read = function ($file) {
    if (!is_file($file)) { return null; }
    $data = json_decode((string) file_get_contents($file), true);
    return is_array($data) ? $data : null;
};
$json = $read($project . '/composer.json');
$lock = $read($project . '/composer.lock');
$constraints = [];
$add = function ($source, $holder, $key) use (&$constraints) {
    if (is_array($holder) && isset($holder[$key]) && is_array($holder[$key]) && isset($holder[$key]['php'])
        && is_string($holder[$key]['php'])) {
        $constraints[] = ['source' => (string) $source, 'constraint' => $holder[$key]['php']];
    }
};
$add('composer.json', $json, 'require');
$add('composer.lock', $lock, 'platform');
foreach (['packages', 'packages-dev'] as $list) {
    if (!is_array($lock) || !isset($lock[$list]) || !is_array($lock[$list])) { continue; }
    foreach ($lock[$list] as $package) {
        if (is_array($package)) { $add(isset($package['name']) && is_string($package['name']) ? $package['name'] : '', $package, 'require'); }
    }
}
$parser = new Composer\Semver\VersionParser();
$parsed = [];
foreach ($constraints as $constraint) {
    try { $parsed[] = [$constraint, $parser->parseConstraints($constraint['constraint'])]; } catch (\Throwable $e) { }
}
$blockers = new stdClass();
foreach ($versions as $version) {
    $blocker = null;
    try {
        $candidate = new Composer\Semver\Constraint\Constraint('==', $parser->normalize($version . '.99'));
        foreach ($parsed as [$constraint, $matcher]) {
            if (!$matcher->matches($candidate)) { $blocker = $constraint; break; }
        }
    } catch (\Throwable $e) { }
    $blockers->{$version} = $blocker;
}
echo json_encode(['hasConstraints' => count($constraints) > 0, 'blockers' => $blockers]);
)PHP";

// Lists of numbers compare part by part, so 8.10 ranks above 8.9, which plain text would reverse.
// A part that is no number counts as 0.
QList<int> numbers(const QString& version) {
    QList<int> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) parts.append(part.toInt());
    return parts;
}

// <base>/tmp/, the user's alone: made 0700, and refused when it is a link or belongs to someone else.
std::optional<QString> privateTemporaryFolder() {
    const QString folder = Paths::shared().baseDir + QStringLiteral("/tmp");
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    // The result of mkdir is not needed, as the folder often exists already; this look at the path
    // itself, without following a link, decides.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    // An existing folder may be open to others: mode 0755 leaves 0055 under the mask and is
    // narrowed, 0700 leaves 0 and is kept.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) return std::nullopt;
    return folder + QLatin1Char('/');
}

// Standard output of the program, at most `limit` bytes; none when it cannot start, writes more, or fails.
std::optional<QByteArray> runCapped(const QString& program, const QStringList& arguments, qint64 limit) {
    auto task = platform::Task::create();
    task->launchPath = program;
    task->arguments = arguments;
    task->standardInput = platform::NullDevice{};
    task->standardError = platform::NullDevice{};
    auto output = platform::Pipe::create();
    if (!output) return std::nullopt;
    task->standardOutput = output;
    if (!task->launch()) return std::nullopt;
    // Our copy of the write end must go, or the read below would never see the end of the output.
    output->closeWrite();
    QByteArray bytes;
    char buffer[16384];
    bool tooLong = false;
    for (;;) {
        const ssize_t got = ::read(output->readFd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the loop just like the end of output; the exit status checked below
        // then decides.
        if (got <= 0) break;
        bytes.append(buffer, got);
        // Checked after appending, so exactly `limit` bytes still pass and the buffer exceeds the
        // limit by at most one read of 16384 bytes.
        if (bytes.size() > limit) {
            tooLong = true;
            task->signalProcessGroup(SIGKILL);
            break;
        }
    }
    // Closed before the wait: a program still writing then gets an error instead of blocking on a
    // full pipe while we wait for it.
    output->closeRead();
    task->waitUntilExit();
    if (tooLong || task->terminationReason() != platform::TerminationReason::exit || task->terminationStatus() != 0)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<PHPCompatibility> PHPCompatibility::decode(const QByteArray& json, const QStringList& installedVersions) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    if (!object.value(QStringLiteral("hasConstraints")).isBool() ||
        !object.value(QStringLiteral("blockers")).isObject())
        return std::nullopt;
    PHPCompatibility result;
    result.hasConstraints = object.value(QStringLiteral("hasConstraints")).toBool();
    // Only installed versions are listed here, though the blockers may also name additional
    // versions that were judged.
    result.versions = installedVersions;
    const QJsonObject blockers = object.value(QStringLiteral("blockers")).toObject();
    for (auto it = blockers.begin(); it != blockers.end(); ++it) {
        // Null means that nothing blocks the version, so it gets no entry: {"8.1": null, "8.2":
        // {…}} leaves a blocker for 8.2 alone. One malformed blocker voids the whole answer.
        if (it->isNull()) continue;
        if (!it->isObject()) return std::nullopt;
        const QJsonObject blocker = it->toObject();
        if (!blocker.value(QStringLiteral("source")).isString() ||
            !blocker.value(QStringLiteral("constraint")).isString())
            return std::nullopt;
        result.blockers.insert(it.key(), {blocker.value(QStringLiteral("source")).toString(),
                                          blocker.value(QStringLiteral("constraint")).toString()});
    }
    return result;
}

std::optional<PHPCompatibility> PHPCompatibility::check(const QString& projectPath,
                                                        const QStringList& additionalVersions) {
    QStringList supported;
    QStringList installed;
    for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        supported.append(version->version());
        if (version->isInstalled()) installed.append(version->version());
    }
    // Newest first; preferredVersion relies on this order when it takes the first compatible one.
    std::sort(installed.begin(), installed.end(),
              [](const QString& a, const QString& b) { return numbers(a) > numbers(b); });
    if (installed.isEmpty()) return std::nullopt;
    // This interpreter only runs the script; it is chosen apart from the versions being judged.
    const auto php = PhpConfiguration::phpBinaryForVersionRange(QStringLiteral("8.1"), QStringLiteral("8.5"));
    if (!php) return std::nullopt;
    const std::optional<QString> folder = privateTemporaryFolder();
    if (!folder) return std::nullopt;
    const QString scriptPath = *folder + scriptName;
    if (!replaceFile(scriptPath, script)) return std::nullopt;

    // Installed 8.3 and 8.2 with an additional 8.4 are judged as 8.3, 8.2, 8.4, while decode below
    // receives only the first two as versions. So 8.4 can have a blocker but is not offered by
    // compatibleVersions.
    QStringList judged = installed;
    // Only versions the application offers reach the command line.
    for (const QString& version : additionalVersions)
        if (supported.contains(version) && !judged.contains(version)) judged.append(version);
    const std::optional<QByteArray> output =
        runCapped(*php, QStringList{scriptPath, semverAutoloader, projectPath} + judged, maxOutput);
    if (!output) return std::nullopt;
    return decode(*output, installed);
}

QStringList PHPCompatibility::compatibleVersions() const {
    QStringList result;
    for (const QString& version : versions)
        if (isCompatible(version)) result.append(version);
    return result;
}

// The wanted version is tested for compatibility only, not for being installed. With 8.4, 8.3 and
// 8.1 installed and 8.4 blocked, asking for 8.4 gives 8.3; if every installed version is blocked
// too, there is none.
std::optional<QString> PHPCompatibility::preferredVersion(const QString& version) const {
    if (isCompatible(version)) return version;
    const QStringList compatible = compatibleVersions();
    if (compatible.isEmpty()) return std::nullopt;
    return compatible.first();
}

}  // namespace plix
