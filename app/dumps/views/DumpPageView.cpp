/*
 * Finds the maker of the window's page: make() calls a factory kept in one shared slot, loads the
 * web views first if that slot is still empty, and falls back to a text label with the reason.
 */
#include "app/dumps/views/DumpPageView.h"

#include <QLabel>

#include "app/webviews/WebViews.h"

namespace plix {

namespace {

class UnavailableDumpPage : public QLabel, public DumpPageView {
public:
    explicit UnavailableDumpPage(const QString& reason)
        : QLabel(QStringLiteral("The Insights page cannot be shown: ") + reason) {
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
    }
    QWidget* widget() override { return this; }
    void setPayloadFilter(const QString&) override {}
};

}  // namespace

DumpPageView::Maker& DumpPageView::maker() {
    static Maker made;
    return made;
}

DumpPageView* DumpPageView::make(DumpViewModel& viewModel, const QString& payloadFilter, AppState& appState,
                                 InsightsServerLink& link) {
    if (!maker()) {
        if (auto loaded = loadWebViews(); !loaded) return new UnavailableDumpPage(loaded.error());
    }
    // Loading can succeed and still leave the slot empty, and calling an empty std::function would
    // throw.
    if (!maker()) return new UnavailableDumpPage(QStringLiteral("the web views offer no Insights page"));
    return maker()(viewModel, payloadFilter, appState, link);
}

}  // namespace plix
