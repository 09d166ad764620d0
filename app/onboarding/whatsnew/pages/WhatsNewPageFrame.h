#pragma once
// What every What's New page stands on: the layered frame of the onboarding window, without step capsules.
#include <QString>

#include <functional>

#include "app/onboarding/flow/LayeredPageFrame.h"

namespace plix {

class WhatsNewPageFrame : public LayeredPageFrame {
    Q_OBJECT
public:
    explicit WhatsNewPageFrame(QWidget* parent = nullptr);

protected:
    // The footer's primary button with that title and action; an empty title shows none.
    void setPrimary(const QString& title, std::function<void()> action);
    // The footer has its final size only once shown: the clickable parts are measured again.
    void showEvent(QShowEvent* event) override;
};

}  // namespace plix
