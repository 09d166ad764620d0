/*
 * Builds the composer's pop-up controls and, from them, the model picker. The picker shows either
 * a model menu or a connect button, depending on what the store offers, and reads and writes the
 * model through a pair of functions, so it keeps no copy of the choice. Store signals pass through
 * followStore, which checks the choice again if the models or the switch count changed, then
 * redraws with refresh. Menu items call back into select or connectProvider.
 */
#include "app/newsite/views/ComposerMenus.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/views/WizardStyle.h"
#include "platform/ui/Symbols.h"

namespace plix {

// --- Menu items --------------------------------------------------------------------------------------------------

ActionMenuItem::ActionMenuItem(const QString& title, Handler handler, QObject* parent)
    : QAction(title, parent), handler_(std::move(handler)) {
    setShortcut(QKeySequence());
    connect(this, &QAction::triggered, this, &ActionMenuItem::fire);
}

void ActionMenuItem::setState(bool on) {
    // Only the marked item is checkable: an unmarked one draws no empty box.
    setCheckable(on);
    // Comes after setCheckable, because an action has to be checkable to show a check mark.
    setChecked(on);
}

void ActionMenuItem::fire() {
    // Calling an empty std::function throws, so an item made without a handler does nothing when
    // chosen.
    if (handler_) handler_(*this);
}

QAction* addMenuSectionHeader(QMenu& menu, const QString& title) {
    QAction* header = menu.addAction(title);
    header->setEnabled(false);
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    header->setProperty("sectionHeader", true);
    return header;
}

// --- Pop-up button -----------------------------------------------------------------------------------------------

PopUpMenuButton::PopUpMenuButton(MenuMaker makeMenu, QWidget* label, QWidget* parent)
    : QAbstractButton(parent), makeMenu_(std::move(makeMenu)), label_(label) {
    // The layout makes the label a child of the button, so the button deletes it.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_, 0, Qt::AlignCenter);
    // The label only shows; the button takes every click on it.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &PopUpMenuButton::openMenu);
}

// With the fixed size policy the button is as large as its label, so a label whose size hint
// changes has to have the button measured again.
QSize PopUpMenuButton::sizeHint() const { return label_->sizeHint(); }

// The point is taken in the label's own coordinates first: for a label 16 points high it is (0,
// 20), which is then mapped to the screen.
QPoint PopUpMenuButton::menuPosition() const { return label_->mapToGlobal(QPoint(0, label_->height() + menuGap)); }

void PopUpMenuButton::openMenu() {
    // Built anew at every click, so its marks show the choice of this moment.
    QMenu* menu = makeMenu_ ? makeMenu_() : nullptr;
    // No maker, or a maker that returns null, means that the click opens nothing.
    if (!menu) return;
    // A label never laid out on screen has no place to open under.
    if (!label_->isVisible()) {
        // The menu has no parent yet, so nothing else would delete it.
        delete menu;
        return;
    }
    // Changing the parent without passing the flags would clear them, and the menu would become an
    // ordinary child inside the button instead of a pop-up window.
    menu->setParent(this, menu->windowFlags());
    // Closing deletes the menu, and shownMenu_, a QPointer, then turns null. Code that holds the
    // menu must not use it after it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    shownMenu_ = menu;
    // popup returns at once while the menu stays open, so the menu has to live on the heap beyond
    // this call.
    menu->popup(menuPosition());
}

// --- Compact label -----------------------------------------------------------------------------------------------

namespace {

constexpr int labelSpacing = 6;
constexpr int chevronSide = 15;
constexpr int iconSide = 11;

// Measuring and painting both take the font from here; with different fonts the text would no
// longer fit the width reserved for it.
QFont titleFont(const QWidget& widget) { return sizedFont(widget.font(), 13, QFont::Medium); }

}  // namespace

ComposerMenuLabel::ComposerMenuLabel(const QString& icon, const std::optional<QString>& title, QWidget* parent)
    : QWidget(parent), icon_(icon), title_(title) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// No title and an empty title are different values: the empty one still takes a second gap in
// sizeHint, 38 points wide against 32.
void ComposerMenuLabel::setTitle(const std::optional<QString>& title) {
    if (title_ == title) return;
    title_ = title;
    updateGeometry();
    // The button it sits in takes its size from it.
    if (parentWidget()) parentWidget()->updateGeometry();
    update();
}

// A title 40 points wide gives 11 + 6 + 40 + 6 + 15 = 78. paintEvent walks through the same parts
// in the same order, so a change here needs the same change there.
int ComposerMenuLabel::widthWithTitle(const QString& title) const {
    return iconSide + labelSpacing + QFontMetrics(titleFont(*this)).horizontalAdvance(title) + labelSpacing +
           chevronSide;
}

// Without a title one gap is left, 11 + 6 + 15 = 32. The height is that of the font, but at least
// the 15 points of the chevron circle.
QSize ComposerMenuLabel::sizeHint() const {
    const int height = std::max(chevronSide, QFontMetrics(titleFont(*this)).height());
    return {title_ ? widthWithTitle(*title_) : iconSide + labelSpacing + chevronSide, height};
}

void ComposerMenuLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = primaryColor(*this);
    const qreal middle = height() / 2.0;
    const QPixmap symbol = platform::ui::symbolPixmap(icon_, iconSide, text, devicePixelRatioF());
    // If no pixmap comes back, the space of the icon stays empty and the title keeps its place.
    if (!symbol.isNull()) p.drawPixmap(QPointF(0, middle - iconSide / 2.0), symbol);
    qreal x = iconSide + labelSpacing;
    if (title_) {
        p.setFont(titleFont(*this));
        p.setPen(text);
        const int advance = QFontMetrics(p.font()).horizontalAdvance(*title_);
        // The rectangle is one point wider than the measured text to leave it some slack, but x
        // moves on by the plain advance. With a 40 point title the circle starts at 17 + 40 + 6 =
        // 63 and ends at 78, the width from widthWithTitle.
        p.drawText(QRectF(x, 0, advance + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *title_);
        x += advance + labelSpacing;
    }
    // The up-and-down chevrons, 7 points and bold, in the secondary style on a circle at 8 %.
    const QRectF circle(x, middle - chevronSide / 2.0, chevronSide, chevronSide);
    p.setPen(Qt::NoPen);
    p.setBrush(primaryColor(*this, 0.08));
    p.drawEllipse(circle);
    p.setPen(QPen(primaryColor(*this, 0.55), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = circle.center();
    // The two chevrons mirror each other about the circle's centre, 5 points wide and 2.5 high,
    // with their open ends 2 points apart.
    p.drawPolyline(QPolygonF{{c.x() - 2.5, c.y() - 1}, {c.x(), c.y() - 3.5}, {c.x() + 2.5, c.y() - 1}});
    p.drawPolyline(QPolygonF{{c.x() - 2.5, c.y() + 1}, {c.x(), c.y() + 3.5}, {c.x() + 2.5, c.y() + 1}});
}

// The colours are read from the widget at the time of the call and written into the text as fixed
// values. HexArgb keeps the alpha, without which the 6 % background would be opaque.
QString composerChipStyleSheet(const QWidget& widget, const QString& selector) {
    return selector +
           QStringLiteral(
               " { color: %1; background-color: %2; border: none; border-radius: 8px; padding: 6px 10px;"
               " font-size: 13px; font-weight: 500; }")
               .arg(primaryColor(widget).name(QColor::HexArgb), primaryColor(widget, 0.06).name(QColor::HexArgb));
}

// --- Model picker ------------------------------------------------------------------------------------------------

namespace {

// Both functions hold the wizard through a QPointer, so they may outlive it: reading then gives an
// empty model and setting does nothing.
ModelChoice wizardChoice(WizardViewModel& wizard) {
    const QPointer<WizardViewModel> owner(&wizard);
    return {[owner] { return owner ? owner->selectedModel() : QString(); },
            [owner](const QString& model) {
                // The wizard stores it as the configured default model when that differs.
                if (owner) owner->setSelectedModel(model);
            }};
}

}  // namespace

BuildModelPicker::BuildModelPicker(ModelPickerStore& store, WizardViewModel& wizard,
                                   platform::ui::SettingsNavigator& settings, bool showLabel, bool composerStyle,
                                   QWidget* parent)
    : BuildModelPicker(store, wizardChoice(wizard), settings, showLabel, composerStyle, parent) {
    // The other constructor has already run in full, its first refresh included. This adds
    // redrawing when the wizard's model changes elsewhere; a picker with a caller's own choice
    // needs choiceChanged for that.
    connect(&wizard, &WizardViewModel::selectedModelChanged, this, &BuildModelPicker::refresh);
}

// composerStyle decides which menu button is made, and the pointers of the other kind stay null
// for good; refresh and widthWith test them to tell the styles apart. The last ids and switch
// count start from the store as it is now, so a first signal that changes neither does not choose
// again.
BuildModelPicker::BuildModelPicker(ModelPickerStore& store, ModelChoice choice,
                                   platform::ui::SettingsNavigator& settings, bool showLabel, bool composerStyle,
                                   QWidget* parent)
    : QWidget(parent),
      store_(store),
      choice_(std::move(choice)),
      settings_(settings),
      showLabel_(showLabel),
      composerStyle_(composerStyle),
      lastModelIds_(store.modelIds()),
      lastSwitches_(store.defaultModelSwitches()) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (composerStyle_) {
        // Starts without a title; the refresh at the end of the constructor sets it if labels are
        // shown.
        menuLabel_ = new ComposerMenuLabel(QStringLiteral("cpu"), std::nullopt);
        popUp_ = new PopUpMenuButton([this] { return makeMenu(); }, menuLabel_);
        popUp_->setToolTip(QStringLiteral("Model"));
        layout->addWidget(popUp_);
    } else {
        menuStyle_ = new QToolButton;
        menuStyle_->setPopupMode(QToolButton::InstantPopup);
        menuStyle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        menuStyle_->setCursor(Qt::PointingHandCursor);
        menuStyle_->setStyleSheet(composerChipStyleSheet(*this, QStringLiteral("QToolButton")) +
                                  QStringLiteral(" QToolButton::menu-indicator { image: none; width: 0; }"));
        // One menu serves every opening here, unlike the composer style, where each click makes a
        // new one. It therefore has to be cleared before it is filled, or the items would pile up.
        auto* menu = new QMenu(menuStyle_);
        // Filled as it opens, so it lists what the store offers then.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            fillMenu(*menu, false);
        });
        menuStyle_->setMenu(menu);
        layout->addWidget(menuStyle_);
    }
    connect_ = new QPushButton;
    connect_->setCursor(Qt::PointingHandCursor);
    connect_->setStyleSheet(composerChipStyleSheet(*this, QStringLiteral("QPushButton")));
    connect(connect_, &QPushButton::clicked, this, &BuildModelPicker::connectProvider);
    layout->addWidget(connect_);

    connect(&store_, &ModelPickerStore::entriesChanged, this, &BuildModelPicker::followStore);
    connect(&store_, &ModelPickerStore::changed, this, &BuildModelPicker::followStore);
    connect(&store_, &ModelPickerStore::defaultModelSwitchesChanged, this, &BuildModelPicker::followStore);
    // Needs connect_ and the chosen menu button to exist, as it sets the visibility and text of
    // both.
    refresh();
}

void BuildModelPicker::setShowLabel(bool show) {
    if (showLabel_ == show) return;
    showLabel_ = show;
    refresh();
}

QString BuildModelPicker::title() const {
    const QString chosen = choice_.get();
    if (chosen.isEmpty()) return QStringLiteral("Model");
    return store_.label(chosen);
}

// Entries alone are not enough: with the devtools switch off, the connect button shows even if the
// store has models.
bool BuildModelPicker::offersModels() const { return devtoolsSwitchEnabled() && !store_.entries().isEmpty(); }

// Works out the width for either label state without changing the picker. The connect button is
// tested first because it takes the place of both menu styles. A chip with a 100 point text comes
// to 10 + 11 + 5 + 100 + 10 = 136, and without its label to 31.
int BuildModelPicker::widthWith(bool label) const {
    // The chip's padding around the symbol, and the text 5 points beside it.
    auto chip = [label](const QFontMetrics& metrics, const QString& text) {
        return 10 + 11 + (label ? 5 + metrics.horizontalAdvance(text) : 0) + 10;
    };
    if (!offersModels()) return chip(connect_->fontMetrics(), QStringLiteral("Connect a provider"));
    if (menuLabel_) return menuLabel_->widthWithTitle(label ? title() : QString());
    return chip(menuStyle_->fontMetrics(), title());
}

void BuildModelPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The constructor leaves the choice as it finds it; it is checked here, each time the picker
    // is shown.
    ensureSelection();
}

// A signal that leaves the ids and the switch count as they were, such as one for a new label,
// only redraws. The new values are stored before ensureSelection runs, so a store signal raised
// while choosing is compared with them and not with the old ones.
void BuildModelPicker::followStore() {
    const QStringList ids = store_.modelIds();
    const int switches = store_.defaultModelSwitches();
    const bool changed = ids != lastModelIds_ || switches != lastSwitches_;
    lastModelIds_ = ids;
    lastSwitches_ = switches;
    if (changed) ensureSelection();
    refresh();
}

// Exactly one of the menu button and the connect button is made visible. It reads the choice and
// the store but sets neither, so it can be called after any change.
void BuildModelPicker::refresh() {
    const bool models = offersModels();
    const QString shown = title();
    if (popUp_) {
        popUp_->setVisible(models);
        menuLabel_->setTitle(showLabel_ ? std::optional<QString>(shown) : std::nullopt);
    }
    if (menuStyle_) {
        menuStyle_->setVisible(models);
        menuStyle_->setIcon(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("cpu"), 11, primaryColor(*this), devicePixelRatioF())));
        menuStyle_->setText(showLabel_ ? shown : QString());
        menuStyle_->setToolButtonStyle(showLabel_ ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    }
    connect_->setVisible(!models);
    connect_->setIcon(
        QIcon(platform::ui::symbolPixmap(QStringLiteral("sparkles"), 11, primaryColor(*this), devicePixelRatioF())));
    connect_->setText(showLabel_ ? QStringLiteral("Connect a provider") : QString());
    updateGeometry();
}

void BuildModelPicker::select(const QString& modelId) {
    if (modelId == choice_.get()) return;
    choice_.set(modelId);
    // A choice has no signal of its own, so the picker redraws itself after setting it.
    refresh();
}

// The configured default comes first, then the current choice, then the store's default. With
// models a and b offered, configured b replaces a selected a; if the configured model is not
// offered, a stays; if neither is offered, defaultModelID decides. A pick that is not also stored
// as the configured model thus gives way to it at the next check.
void BuildModelPicker::ensureSelection() {
    // With nothing offered the choice stays as it is, ready for when the models come back.
    if (!offersModels()) return;
    const QStringList ids = store_.modelIds();
    const QString configured = PlixConfig::load().aiAssistant.defaultModel;
    const QString selected = choice_.get();
    if (configured != selected && ids.contains(configured)) {
        choice_.set(configured);
        refresh();
        return;
    }
    if (!selected.isEmpty() && ids.contains(selected)) return;
    select(defaultModelID(store_.entries()));
}

// Reached from both the connect button and the last item of the menu.
void BuildModelPicker::connectProvider() {
    store_.requestProviders();
    settings_.openSettings(QStringLiteral("ai"));
}

// Serves both styles, which mark the chosen model differently: with checkMarks by a check mark,
// otherwise by an icon. Each item is a child of the menu and is deleted with it.
void BuildModelPicker::fillMenu(QMenu& menu, bool checkMarks) {
    const QString selected = choice_.get();
    // The handlers hold the picker through a QPointer, so an item that fires after the picker is
    // gone does nothing. The id is copied into each handler, as the loop variable does not last
    // until the click.
    const QPointer<BuildModelPicker> self(this);
    for (const QString& provider : store_.providerIds()) {
        addMenuSectionHeader(menu, store_.providerName(provider));
        for (const QString& id : store_.modelIds(provider)) {
            auto* item = new ActionMenuItem(
                store_.label(id),
                [self, id](ActionMenuItem&) {
                    if (self) self->select(id);
                },
                &menu);
            if (checkMarks)
                item->setState(id == selected);
            else if (id == selected)
                item->setIcon(QIcon(platform::ui::symbolPixmap(QStringLiteral("checkmark"), 16, primaryColor(*this),
                                                               devicePixelRatioF())));
            menu.addAction(item);
        }
    }
    menu.addSeparator();
    auto* connectItem = new ActionMenuItem(
        QStringLiteral("Connect provider"),
        [self](ActionMenuItem&) {
            if (self) self->connectProvider();
        },
        &menu);
    connectItem->setIcon(
        QIcon(platform::ui::symbolPixmap(QStringLiteral("sparkles"), 16, primaryColor(*this), devicePixelRatioF())));
    menu.addAction(connectItem);
}

QMenu* BuildModelPicker::makeMenu() {
    // Made without a parent: openMenu takes it over, and a caller that uses makeMenu directly has
    // to delete it.
    auto* menu = new QMenu;
    fillMenu(*menu, true);
    return menu;
}

}  // namespace plix
