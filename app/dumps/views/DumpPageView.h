#pragma once
// The Insights window's page: a web view, made by the web views' module (loaded when the first page is shown), so
// the window's other views need no web engine.
#include <QString>

#include <functional>

class QWidget;

namespace plix {

class AppState;
class DumpViewModel;
class InsightsServerLink;

class DumpPageView {
public:
    virtual ~DumpPageView() = default;
    virtual QWidget* widget() = 0;
    // A new filter is only remembered for the next load; the page hears of it through the server.
    virtual void setPayloadFilter(const QString& filter) = 0;

    // Set by the web views' module.
    using Maker = std::function<DumpPageView*(DumpViewModel& viewModel, const QString& payloadFilter,
                                              AppState& appState, InsightsServerLink& link)>;
    static Maker& maker();
    // The web views' page; when the module cannot be loaded, a view that says why.
    static DumpPageView* make(DumpViewModel& viewModel, const QString& payloadFilter, AppState& appState,
                              InsightsServerLink& link);
};

}  // namespace plix
