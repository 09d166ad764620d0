#pragma once
// The pieces of a provider row that both provider pages draw the same way (the connect panel with its method
// list, API-key entry, OAuth method entry, prompt fields and authorization panel), in the look of one page.
#include <QColor>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/studio/ai/providers/OnboardingAIProvidersViewModel.h"

class QLayout;
class QLabel;
class QPushButton;

namespace plix::ai {

struct ProviderPageLook {
    bool settings = false;  // the settings list's sizes and styles, else the onboarding page's
    QColor body;  // secondary text
    QColor accent;
};

// "Connect with " and the label, unless the label already reads as a sign-in.
QString methodButtonTitle(const QString& label);
// Shown when it has no condition or the stored answer meets it ("neq": differs; otherwise: equals).
bool isPromptVisible(const OpenCodeAuthPrompt& prompt, const QMap<QString, QString>& answers);

// The small turning indicator of buttons and waiting lines.
QWidget* smallSpinner(const ProviderPageLook& look, QWidget* parent = nullptr);
// A label in the page's secondary colour at the size (0: the default).
QLabel* secondaryLabel(const QString& text, const ProviderPageLook& look, int pointSize, QWidget* parent = nullptr);
// A push button whose label is the small spinner while busy.
QPushButton* busyButton(const QString& title, bool busy, const ProviderPageLook& look, QWidget* parent = nullptr);

// The connect panel of a provider: its authorization panel while a sign-in is under way, else its methods.
QWidget* connectPanel(OnboardingAIProvidersViewModel& model, const QString& providerId, const ProviderPageLook& look,
                      QWidget* parent = nullptr);
// After a typed text changed: the "Save" buttons follow the stored keys.
void refreshSaveButtons(QWidget* page, const OnboardingAIProvidersViewModel& model);

// A part of a row that opens and closes animated: the content in a frame of that name that clips it, gap points
// below what is above it (the gap opens and closes with it).
QWidget* openingFrame(const QString& name, QWidget* content, int gap, QWidget* parent = nullptr);
// The frame grows from nothing to its content's height and then no longer limits it, or shrinks to nothing and
// hides; its animation, named "expanding" or "collapsing", eases in and out over the time given.
void animateOpening(QWidget* frame, bool opening, int milliseconds);

// Takes a page's old content off the page now and deletes it once the event that replaced it is handled.
void retire(QLayout* layout, QWidget* content);

// Rebuilds what a page shows and gives the focus back to the field (by object name) that had it.
void keepingFocus(QWidget* page, const std::function<void()>& rebuild);

}  // namespace plix::ai
