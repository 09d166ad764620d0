#pragma once
// The 2.4 page: Rust and Go apps served by Plix, the two toolchains to install on the spot, and "Done".
#include "app/base/RequiredFunction.h"
#include "app/onboarding/whatsnew/pages/WhatsNewPageFrame.h"

namespace plix {

class RuntimesIntroView;

class RuntimesWhatsNewView : public WhatsNewPageFrame {
    Q_OBJECT
public:
    // finish ("Done") closes the window and opens the Applications window.
    explicit RuntimesWhatsNewView(RequiredFunction<void()> finish, QWidget* parent = nullptr);
    RuntimesIntroView* intro() const { return intro_; }

private:
    RuntimesIntroView* intro_;
};

}  // namespace plix
