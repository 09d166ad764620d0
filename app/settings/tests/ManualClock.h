/*
 * Keeps scheduled work in a list and runs it inside advance(), on the caller's thread, so tests of
 * delays are exact and need no real waiting.
 */
#pragma once
// A clock the test moves on by hand; due work runs in the order it falls due.
#include <QList>

#include <algorithm>

#include "app/settings/SettingsClock.h"

namespace plix::testing {

class ManualClock : public SettingsClock {
public:
    std::shared_ptr<SettingsScheduledWork> schedule(int milliseconds, std::function<void()> work) override {
        auto ticket = std::make_shared<SettingsScheduledWork>();
        pending_.append({now_ + milliseconds, sequence_++, ticket, std::move(work)});
        return ticket;
    }
    void advance(int milliseconds) {
        const qint64 until = now_ + milliseconds;
        for (;;) {
            auto next = std::min_element(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
                // Work due at the same moment runs in the order it was scheduled.
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == pending_.end() || next->due > until) break;
            // Copied and removed before it runs, because the work may itself call schedule() and
            // change the list. Work added that way still runs in this call if due by `until`.
            Item item = *next;
            pending_.erase(next);
            now_ = item.due;
            if (!item.ticket->isCancelled()) item.work();
        }
        now_ = until;
    }

private:
    struct Item {
        qint64 due;
        qint64 sequence;
        std::shared_ptr<SettingsScheduledWork> ticket;
        std::function<void()> work;
    };
    QList<Item> pending_;
    qint64 now_ = 0, sequence_ = 0;
};

}  // namespace plix::testing
