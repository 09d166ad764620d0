#pragma once
// The star in the inspector's header: puts the shown site into the custom group "Favorites" (taking it out of
// every other group) or takes it out again. A linked site stands for the parked site it belongs to.
#include <QToolButton>

#include <memory>

namespace plix {

class AppState;
class SitesViewModel;
class TessikSite;

class FavoriteSiteButton : public QToolButton {
    Q_OBJECT
public:
    FavoriteSiteButton(std::shared_ptr<TessikSite> site, AppState& appState, SitesViewModel& viewModel,
                       QWidget* parent = nullptr);

    // The parked site holding the shown site among its links, else the shown site itself.
    std::shared_ptr<TessikSite> favoriteTarget() const;
    bool isFavorite() const;
    void toggleFavorite();
    // "star.fill" or "star".
    QString systemImage() const { return isFavorite() ? QStringLiteral("star.fill") : QStringLiteral("star"); }

private:
    void refresh();
    std::shared_ptr<TessikSite> site_;
    AppState& appState_;
    SitesViewModel& viewModel_;
};

}  // namespace plix
