/*
 * Builds the list of Node.js majors and keeps a cached copy of it whose records stay the same
 * objects from one listing to the next. A listing runs on the serial detection queue: the text of
 * "nvm ls node" is parsed, laid over the supported records, completed with the system's Node.js
 * and sorted. The result then goes to the main thread, where it is merged into the cache before
 * the caller's function gets it. The update check starts from such a merged list, so its findings
 * land in the cached records.
 */
#include "app/php/records/NodeVersionManager.h"

#include <algorithm>

#include "app/base/DefaultNotificationCenter.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "platform/dispatch/Dispatch.h"
#include "app/php/records/Logging.h"

namespace plix {

namespace {

// The majors of the five supported records, fixed: the listing runs off the main thread, where the records
// themselves (shared with the screen, which may install one) are not read.
const QStringList supportedMajors{QStringLiteral("24"), QStringLiteral("22"), QStringLiteral("20"),
                                  QStringLiteral("18"), QStringLiteral("16")};

// A short form that is no whole number gets 0 and sorts last: "24" gives 24, "0.12" gives 0.
int majorKey(const QString& shortVersion) {
    bool ok = false;
    const int value = shortVersion.toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

NodeVersions listInstalledNodeVersions(const std::optional<NodeInstallation::SystemNode>& system) {
    const QString text = NodeVersion::nvmRunner()(QStringLiteral("nvm ls node"));
    qCInfo(lcPhpRecords).noquote() << QStringLiteral("NVM ls node result: ") + text;
    const NodeVersions installed = parseNvmLsOutput(text);
    const NodeVersions& supported = RuntimeCatalogue::nodeVersions();
    NodeVersions result;
    QStringList majors;
    for (qsizetype i = 0; i < supported.size(); ++i) {
        // The two lists are paired by position, so the catalogue must keep its Node records in the
        // order 24, 22, 20, 18, 16 and hold no more of them than there are majors here.
        const QString& major = supportedMajors[i];
        auto match = std::find_if(installed.cbegin(), installed.cend(),
                                  [&major](const auto& v) { return v->shortVersion() == major; });
        result << (match != installed.cend() ? *match : supported[i]);
        majors << major;
    }
    for (const auto& v : installed) {
        const QString major = v->shortVersion();
        if (majors.contains(major)) continue;
        result << v;
        majors << major;
    }
    // The distribution's Node.js, which the sites use where nvm has none of its major, is that major installed.
    if (system && isNodeVersionText(system->version)) {
        const QString version = system->version.startsWith(QLatin1Char('v')) ? system->version.mid(1) : system->version;
        const QString major = NodeVersion::shortVersionOf(version);
        const qsizetype at = majors.indexOf(major);
        // An installed release of nvm keeps its row. With only "20.x" there, a system 20.11.1
        // takes over that index, which keeps majors and result in step.
        if (at < 0 || !result[at]->isInstalled()) {
            auto record = std::make_shared<NodeVersion>(version);
            record->setIsInstalled(true);
            record->setSystemPath(system->path);
            if (at < 0) {
                result << record;
                majors << major;
            } else {
                result[at] = record;
            }
        }
    }
    std::vector<std::pair<int, std::shared_ptr<NodeVersion>>> keyed;
    for (qsizetype i = 0; i < result.size(); ++i) keyed.emplace_back(majorKey(majors[i]), result[i]);
    // Equal keys keep the order they were added in, since the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    NodeVersions sorted;
    for (auto& [key, record] : keyed) sorted << record;
    return sorted;
}

NodeVersionManager& NodeVersionManager::shared() {
    static auto* manager = new NodeVersionManager;
    return *manager;
}

NodeVersionManager::NodeVersionManager()
    : versionDetectionQueue_(std::make_unique<platform::dispatch::SerialQueue>(
          QStringLiteral("de.tarvimox.plix.node-version-detection"))) {}

NodeVersionManager::~NodeVersionManager() = default;

NodeVersions NodeVersionManager::mergeIntoCache(const NodeVersions& fresh) {
    platform::dispatch::assertMainThread();
    NodeVersions merged;
    for (const auto& record : fresh) {
        const QString major = record->shortVersion();
        auto cached = std::find_if(cache_.cbegin(), cache_.cend(),
                                   [&major](const auto& v) { return v->shortVersion() == major; });
        if (cached != cache_.cend()) {
            // The listing hands out the catalogue's own record for a major that is not installed,
            // so the cached object may come back as the fresh one and has nothing to copy.
            if (cached->get() != record.get()) (*cached)->refresh(*record);
            merged << *cached;
        } else {
            merged << record;
        }
    }
    // A cached major that the fresh list lacks is dropped here, and the order is that of the fresh
    // list.
    cache_ = merged;
    return cache_;
}

void NodeVersionManager::fetchInstalledVersions(std::function<void(const NodeVersions&)> done) {
    // The finder is copied on the calling thread, so the queue does not read the member. The
    // manager itself must outlive both the listing and the main-thread step.
    versionDetectionQueue_->async([this, find = findSystemNode, done = std::move(done)] {
        NodeVersions fresh = listInstalledNodeVersions(find ? find() : std::nullopt);
        platform::dispatch::mainAsync([this, fresh, done] {
            const NodeVersions merged = mergeIntoCache(fresh);
            if (done) done(merged);
        });
    });
}

void NodeVersionManager::checkForUpdates(std::function<void(bool)> done) {
    fetchInstalledVersions([done](const NodeVersions& versions) {
        struct Group {
            qsizetype remaining;
            bool any = false;
        };
        // The count is complete before the first check starts, because a check may answer at once
        // and would otherwise bring it to zero too early.
        auto group = std::make_shared<Group>(Group{versions.size()});
        auto post = [group, done] {
            DefaultNotificationCenter::shared().post(QStringLiteral("NodeVersionUpdateAvailable"),
                                                     {{QStringLiteral("updateAvailable"), group->any}});
            if (done) done(group->any);
        };
        // With no records no answer would ever arrive, so the empty list posts its false here.
        if (versions.isEmpty()) return post();
        for (const auto& record : versions) {
            record->checkForUpdate(true, [record, group, post](bool update) {
                qCInfo(lcPhpRecords).noquote() << QStringLiteral("Result ") + record->version() + QStringLiteral(": ") +
                                                      (update ? QStringLiteral("true") : QStringLiteral("false"));
                group->any = group->any || update;
                // Answers come on the main thread, so the count needs no lock. Three answers
                // false, true, false give one post, with true, at the third.
                if (--group->remaining == 0) post();
            });
        }
    });
}

}  // namespace plix
