#pragma once
// The add-site wizard's card on the dashboard: what it hosts and who makes its view (the wizard's views sit above
// this room, so the window's content is given the maker).
#include <QWidget>

#include <functional>

#include "app/base/RequiredFunction.h"

namespace plix {

class SitesViewModel;
class WizardViewModel;

struct WizardCardHost {
    SitesViewModel& viewModel;
    WizardViewModel& wizard;
    std::function<void()> onRequestClose;
    int composerMaxHeight = 0;
};
using WizardViewMaker = RequiredFunction<QWidget*(const WizardCardHost&, QWidget* parent)>;

// A plain composer: a name field and a Create button.
QWidget* makePlainComposer(const WizardCardHost& host, QWidget* parent);

}  // namespace plix
