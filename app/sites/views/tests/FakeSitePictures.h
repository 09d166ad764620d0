#pragma once
// Site pictures the test hands out itself in place of the snapshot service and the favicon store: cached pictures
// by address, preview requests held until the test answers them, invalidations posted as the service posts them.
// A clock for the dashboard's delays and animations that the test moves on, and a fixed listing of sites.
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/base/DefaultNotificationCenter.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/views/DashboardComposer.h"
#include "app/sites/views/SitePreviewView.h"

namespace plix::testing {

inline QImage filledImage(const QColor& colour, QSize size = {64, 36}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class FakeSitePictures {
public:
    struct Request {
        QPointer<QObject> receiver;
        QString url;
        SitePictureSource::Done done;
    };

    FakeSitePictures() {
        SitePictureSource source;
        // The address is the cache key: one site, one key.
        source.previewRequest = [](const TessikSite& site) {
            return SitePreviewRequest{QStringLiteral("local"), site.url(), site.url()};
        };
        source.cachedImage = [this](const QString& key) -> std::optional<QImage> {
            if (!cached.contains(key)) return std::nullopt;
            return cached.value(key);
        };
        source.preview = [this](const TessikSite& site, QObject* receiver, SitePictureSource::Done done) {
            requests.append({QPointer<QObject>(receiver), site.url(), std::move(done)});
        };
        source.invalidatePreviews = [this](const QString& name) {
            invalidated << name;
            for (auto it = cached.begin(); it != cached.end();)
                it = it.key().contains("//" + name + ".") ? cached.erase(it) : ++it;
            DefaultNotificationCenter::shared().post(QStringLiteral("SitePreviewInvalidated"),
                                                     {{QStringLiteral("site"), name}});
        };
        source.favicon = [this](const TessikSite& site, QObject* receiver, SitePictureSource::Done done) {
            faviconAsks << site.url();
            if (!receiver) return;
            done(favicons.contains(site.url()) ? std::optional<QImage>(favicons.value(site.url())) : std::nullopt);
        };
        // A view may outlive the fake: its hold counts on a counter of its own.
        source.holdPictures = [count = holdCount] {
            ++*count;
            return std::shared_ptr<void>(nullptr, [count](void*) { --*count; });
        };
        SitePictureSource::shared() = source;
    }
    ~FakeSitePictures() { SitePictureSource::shared() = SitePictureSource::standard(); }

    int requestsFor(const QString& url) const {
        return int(std::count_if(requests.cbegin(), requests.cend(), [&](const Request& r) { return r.url == url; }));
    }
    // Answers every waiting request of that address whose receiver lives; how many were answered.
    int answer(const QString& url, std::optional<QImage> image) {
        int answered = 0;
        for (Request& request : requests) {
            if (request.url != url || !request.done) continue;
            auto done = std::move(request.done);
            request.done = nullptr;
            if (!request.receiver) continue;
            if (image) cached.insert(url, *image);
            done(image);
            ++answered;
        }
        return answered;
    }

    QHash<QString, QImage> cached;
    QHash<QString, QImage> favicons;
    QList<Request> requests;
    QStringList invalidated;
    QStringList faviconAsks;
    // The views holding the pictures in memory now.
    int holds() const { return *holdCount; }
    std::shared_ptr<int> holdCount = std::make_shared<int>(0);
};

// Work runs when the test moves the time past it, in the order it falls due.
class ManualDashboardClock : public DashboardClock {
public:
    ManualDashboardClock() { DashboardClock::setShared(this); }
    ~ManualDashboardClock() override { DashboardClock::setShared(nullptr); }
    qint64 nowMs() const override { return now_; }
    void schedule(int milliseconds, QObject* context, std::function<void()> work) override {
        items_.append({now_ + milliseconds, sequence_++, QPointer<QObject>(context), std::move(work)});
    }
    void advance(qint64 milliseconds) {
        const qint64 until = now_ + milliseconds;
        for (;;) {
            auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == items_.end() || next->due > until) break;
            Item item = *next;
            items_.erase(next);
            now_ = item.due;
            if (item.context) item.work();
        }
        now_ = until;
    }

private:
    struct Item {
        qint64 due, sequence;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    QList<Item> items_;
    qint64 now_ = 0, sequence_ = 0;
};

// A sites view model whose listings give the list the test holds.
inline SitesViewModel::Environment fixedSites(SitesViewModel::Sites* sites) {
    SitesViewModel::Environment env;
    env.listSites = [sites] { return *sites; };
    env.workspaceSites = [] { return QSet<QString>(); };
    env.hasDriverOrAppServer = [](TessikSite&) { return true; };
    env.showSitesWithoutDriver = [] { return false; };
    env.isNvmInstalled = [] { return false; };
    env.installedNodeVersions = [] { return QStringList(); };
    env.isApplicationActive = [] { return true; };
    return env;
}

}  // namespace plix::testing
