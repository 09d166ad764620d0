/*
 * Answers script requests about PHP and Node versions and updates the Quandor CLI. PHP requests
 * are checked against RuntimeCatalogue: an unknown version is refused with the list of known ones.
 * The listings put one record per version together and pass them through versionRecordSort.
 * Installs, updates, the switch and the Node listing suspend the command and answer later from a
 * callback, so each of their paths has to end in a resumeExecution.
 */
#include "app/scripting/PhpCommands.h"

#include <QStringList>

#include <algorithm>
#include <charconv>

#include "app/base/DefaultNotificationCenter.h"
#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/QuandorInstallerManager.h"
#include "app/scripting/ServiceCommands.h"
#include "app/services/Fpm.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/scripting/Logging.h"

namespace plix {

namespace {

const QString useMissing = QStringLiteral("Parameter missing. You have to specify which PHP version to use");

// Built anew on each call, so the message names the versions the catalogue holds at that moment,
// in its order.
QString invalidVersion() {
    QStringList versions;
    for (const PhpVersion* version : RuntimeCatalogue::phpVersions()) versions << version->version();
    return QStringLiteral("Invalid PHP version provided. Available versions are: ") +
           versions.join(QStringLiteral(", "));
}

// Matches the version text exactly and returns the catalogue's own object, which the caller must
// not delete. Null means the catalogue does not know the version.
PhpVersion* supportedVersion(const QString& text) {
    for (PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->version() == text) return version;
    return nullptr;
}

// Worded as the command-line tool's isolate words it: a version the distribution's packages hold is installed in
// Plix (which links it), any other one is downloaded there or not at all.
QString notInstalledText(const PhpVersion& version) {
    if (version.distributionBinaries())
        return QStringLiteral("PHP %1 is not installed; install it in Plix first.").arg(version.version());
    return QStringLiteral("PHP %1 is not installed, and it is not offered by this system's packages.")
        .arg(version.version());
}

// The records carry these values as the texts "true" and "false", not as JSON booleans.
std::string flag(bool value) { return value ? "true" : "false"; }

// Reads the record's key as a whole number with an optional sign: "83" gives 83 and "+83" does
// too. A missing key, one that is not text, an empty text, a lone sign, any other character or a
// number beyond 64 bits gives no value.
std::optional<std::int64_t> integerKey(const ScriptJson& record) {
    const auto key = record.find("key");
    if (key == record.end() || !key->is_string()) return std::nullopt;
    std::string text = key->get<std::string>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // The view leaves out the sign, so a lone "-" is empty here and refused. Passing this check
    // also means that text has a first character for the next line to look at.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars accepts a leading minus but no plus, so the plus has to go. The view above must
    // not be used after this, as the text under it moves.
    if (text.front() == '+') text.erase(0, 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Turns a version into the key that the sort reads as a number: "8.3" becomes "83". The text is
// taken by value because remove changes it in place.
QString withoutDots(QString text) { return text.remove(QLatin1Char('.')); }

// "Couldn't install PHP 8.3: PHP 8.3 is not offered by this system's packages."
QString installFailureText(const QString& number, const QString& reason) {
    // Adds the closing full stop itself, so the reason has to come without one.
    return QStringLiteral("Couldn't install PHP ") + number +
           (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason + QStringLiteral("."));
}

// Installs a PHP version and then sees to its FPM service before answering, so that a success also
// means the pool has been told to start. A version that is already there is refused.
class InstallPHPVersionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto text = directText(useMissing);
        if (!text) return std::nullopt;
        PhpVersion* version = supportedVersion(*text);
        if (!version) {
            setScriptError(kScriptArgumentError, invalidVersion());
            return std::nullopt;
        }
        if (version->isInstalled()) {
            setScriptError(kScriptArgumentError, QStringLiteral("The PHP version is already installed."));
            return std::nullopt;
        }
        auto self = suspendExecution<InstallPHPVersionCommand>();
        const QString number = *text;
        version->install([self, number, version](bool success) {
            if (!success) {
                // The client is told it failed, and why, not that it worked.
                self->setScriptError(kScriptArgumentError, installFailureText(number, version->installFailure()));
                self->resumeExecution();
                return;
            }
            // The service list belongs to the main thread.
            platform::dispatch::mainAsync([self, number] {
                // The service name is put together from the version, as in "FPM-8.3". The version
                // listing below looks the service up by the same pattern, so the two have to stay
                // in step.
                const QString name = QStringLiteral("FPM-") + number;
                ServicesManager& manager = ServicesManager::shared();
                if (Service* service = manager.firstServiceNamed(name)) {
                    service->restart(false);
                } else {
                    qCInfo(lcScripting).noquote()
                        << QStringLiteral("Service ") + name + QStringLiteral(" is not running...adding it now");
                    // Launched first and then handed to the manager's list, where the next lookup
                    // by name finds it. It is not deleted here.
                    auto* fpm = new Fpm(number);
                    fpm->clearLogs();
                    fpm->killStaleProcessThenLaunch();
                    manager.appendService(fpm);
                }
                self->resumeExecution();
            });
        });
        return std::nullopt;
    }
};

// Updates by running the install again, but only if the version is already marked as having an
// update. Otherwise the client gets an error that names the version.
class UpdatePHPVersionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto text = directText(QStringLiteral("Parameter missing. You have to specify which PHP version to update"));
        if (!text) return std::nullopt;
        PhpVersion* version = supportedVersion(*text);
        if (!version) {
            // Answered like the other version commands rather than left without a word.
            setScriptError(kScriptArgumentError, invalidVersion());
            return std::nullopt;
        }
        auto self = suspendExecution();
        // The flag as it stands now decides; the fresh check only updates it for later.
        const bool available = version->updateAvailable();
        version->checkForUpdate([](bool) {});
        if (!available) {
            setScriptError(kScriptArgumentError, QStringLiteral("No update available for ") + *text);
            // The command is already suspended at this point, so returning nullopt alone would
            // leave the client waiting; the error has to be sent by resuming.
            resumeExecution();
            return std::nullopt;
        }
        const QString number = *text;
        version->install([self, number, version](bool success) {
            if (!success)
                self->setScriptError(kScriptArgumentError, installFailureText(number, version->installFailure()));
            self->resumeExecution();
        });
        return std::nullopt;
    }
};

// For an unknown version this sets the error and still returns "uninstalled", so a client that
// reads only the status gets a usable answer.
class GetInstalledPHPVersionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto text = directText(useMissing);
        if (!text) return std::nullopt;
        PhpVersion* version = supportedVersion(*text);
        if (!version) {
            setScriptError(kScriptArgumentError, invalidVersion());
            return ScriptJson{{"status", "uninstalled"}};
        }
        return ScriptJson{{"status", version->isInstalled() ? "installed" : "uninstalled"}};
    }
};

// Lists every PHP version of the catalogue, installed or not. The status is that of the version's
// FPM service and stays empty if there is none.
class GetPHPVersionsCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        QList<ScriptJson> records;
        for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
            const auto& installed = version->installedVersion();
            Service* fpm = ServicesManager::shared().firstServiceNamed(QStringLiteral("FPM-") + version->version());
            records << ScriptJson{{"cycle", version->version().toStdString()},
                                  {"key", withoutDots(version->version()).toStdString()},
                                  {"latest", installed.value_or(QString()).toStdString()},
                                  {"status", fpm ? statusText(fpm->status()).toStdString() : std::string()},
                                  {"installed", flag(installed.has_value())},
                                  {"updateAvailable", flag(version->updateAvailable())}};
            // The answer carries the flag as it stood; the check only refreshes it.
            if (installed) version->checkForUpdate([](bool) {});
        }
        versionRecordSort(records);
        return ScriptJson{{"versions", scriptArray(records)}};
    }
};

// The version chosen by the user wins; if none is stored, the catalogue's preferred one is
// reported. Neither is checked for being installed.
class GetPHPVersionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        const std::optional<QString> active =
            platform::UserDefaults::standard().string(QStringLiteral("activeVersion"));
        return ScriptJson{{"version", (active ? *active : RuntimeCatalogue::preferredPhpVersion()).toStdString()}};
    }
};

// Makes another installed version the active one. All checks come before usePhpVersion, so a
// refused request leaves the current version in place.
class SwitchPHPVersionCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto text = directText(useMissing);
        if (!text) return std::nullopt;
        qCInfo(lcScripting).noquote() << QStringLiteral("Received switch php version command with version ") + *text;
        PhpVersion* version = supportedVersion(*text);
        if (!version) {
            setScriptError(kScriptArgumentError, invalidVersion());
            return std::nullopt;
        }
        // The switch retires the running pools and points bin/php and plix.sock at the version's binaries: without
        // them no site would have PHP, also after a restart.
        if (!version->isInstalled()) {
            setScriptError(kScriptArgumentError, notInstalledText(*version));
            return std::nullopt;
        }
        qCInfo(lcScripting).noquote() << QStringLiteral("Switching version ") + *text;
        PhpConfiguration::usePhpVersion(*text);
        // Posted after the switch, so observers that react to it find the new version already in
        // use.
        DefaultNotificationCenter::shared().post(QStringLiteral("SwitchPHPVersionCommandDidChangeVersion"),
                                                 {{QStringLiteral("version"), *text}});
        // The answer comes once the sites have PHP again, so that the next command finds them served.
        answerOncePoolsAnswer(suspendExecution(), {*text});
        return std::nullopt;
    }
};

class GetInstalledNodeVersionsCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        // The listing runs nvm in the user's shell: on the manager's queue, never on the main thread.
        auto self = suspendExecution();
        NodeVersionManager::shared().fetchInstalledVersions([self](const NodeVersions& versions) {
            // Runs when the listing is done, after the method has returned, which is why the
            // records are gathered here and the answer goes through self.
            QList<ScriptJson> records;
            for (const auto& version : versions) {
                if (!version->isInstalled()) continue;  // a supported major nvm does not have
                const QString cycle = version->shortVersion();
                records << ScriptJson{{"cycle", cycle.toStdString()},
                                      {"key", withoutDots(cycle).toStdString()},
                                      {"latest", version->version().toStdString()},
                                      {"installed", "true"},
                                      {"updateAvailable", flag(version->updateAvailable())}};
                // Started after the record has been built, so the flag sent is the one from before
                // this check.
                version->checkForUpdate(false, {});
            }
            versionRecordSort(records);
            self->resumeExecution(ScriptJson{{"versions", scriptArray(records)}});
        });
        return std::nullopt;
    }
};

// Success is answered with no record at all; a client recognises failure by the error.
class UpdateQuandorInstallerCommand : public ScriptCommand {
public:
    std::optional<ScriptJson> performDefaultImplementation() override {
        auto self = suspendExecution();
        QuandorInstallerManager::shared().update([self](bool success) {
            // The updater has printed why; the client learns that it failed.
            if (!success)
                self->setScriptError(kScriptArgumentError, QStringLiteral("Couldn't update the Quandor CLI."));
            self->resumeExecution();
        });
        return std::nullopt;
    }
};

}  // namespace

// Puts the highest key first and keeps equal ones in their order: 83, 74, 84 becomes 84, 83, 74. A
// record whose key is no number is not passed by others, so 74, x, 84 stays as it is.
void versionRecordSort(QList<ScriptJson>& records) {
    // The order is no strict weak one (a key that is no number ties with every other), so the library's sorts
    // promise nothing for it; an insertion sort moves a record only past those it must come before.
    auto before = [](const ScriptJson& a, const ScriptJson& b) {
        // Without a number on both sides neither record comes before the other, which stops the
        // inner loop at that pair.
        const auto left = integerKey(a), right = integerKey(b);
        return left && right && *left > *right;
    };
    // Starts at the second record, so a list with none or one is left untouched.
    for (qsizetype i = 1; i < records.size(); ++i) {
        for (qsizetype j = i; j > 0 && before(records[j], records[j - 1]); --j) records.swapItemsAt(j, j - 1);
    }
}

// The classes above are local to this file, so this list is what makes them known to the server.
void registerPhpCommands(platform::scripting::ScriptingServer& server) {
    registerScriptCommand<InstallPHPVersionCommand>(server, "InstallPHPVersionCommand");
    registerScriptCommand<UpdatePHPVersionCommand>(server, "UpdatePHPVersionCommand");
    registerScriptCommand<GetInstalledPHPVersionCommand>(server, "GetInstalledPHPVersionCommand");
    registerScriptCommand<GetPHPVersionsCommand>(server, "GetPHPVersionsCommand");
    registerScriptCommand<GetPHPVersionCommand>(server, "GetPHPVersionCommand");
    registerScriptCommand<SwitchPHPVersionCommand>(server, "SwitchPHPVersionCommand");
    registerScriptCommand<GetInstalledNodeVersionsCommand>(server, "GetInstalledNodeVersionsCommand");
    registerScriptCommand<UpdateQuandorInstallerCommand>(server, "UpdateQuandorInstallerCommand");
}

}  // namespace plix
