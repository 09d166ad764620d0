/*
 * Builds the services settings page as a stack of two pages and keeps it in step with the view
 * model: the stored list decides which page shows, and one ServiceSelection, shared with the list
 * and the detail panel, holds the current record. Changes arrive as signals: a new stored list
 * picks the page and fills an empty selection, a pending request opens the create sheet, and the
 * selection's edit flag opens or closes the edit sheet. Sheets are made when first needed and
 * deleted after they finish; the QPointer members then turn null, which makes the next opening
 * build a new one.
 */
#include "app/services/settings/ServicesScreen.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceDetailPanel.h"
#include "app/services/views/ServiceEditSheetView.h"
#include "app/services/views/ServiceSheetView.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/services/views/ServicesListPanel.h"
#include "app/services/views/ServicesListViews.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsPanel.h"
#include "app/settings/SettingsWindow.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {
// Given to both pages, so the empty page and the list page stand for the same place in the
// settings history.
const SettingsNavigationLocation servicesLocation{.pane = QStringLiteral("services")};

// Called once per page, because a widget has only one parent and each page takes a button of its
// own.
QPushButton* addServiceButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Add Service"), parent);
    button->setToolTip(QStringLiteral("Add Service"));
    button->setIcon(QIcon(platform::ui::symbolPixmap(QStringLiteral("plus"), 14, Qt::white, 2)));
    // Keeps Enter from pressing the button when the page sits inside a dialog.
    button->setAutoDefault(false);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                       " border-radius: 6px; padding: 5px 12px; }"));
    return button;
}
}  // namespace

KeyboardHandlingView::KeyboardHandlingView(std::function<bool(QKeyEvent*)> onKeyDown, QWidget* parent)
    : QWidget(parent), onKeyDown_(std::move(onKeyDown)) {
    // A plain QWidget takes no focus by default and would get no keys of its own; with this, a
    // click or Tab focuses it. Keys that a focused child ignores travel up to it as well.
    setFocusPolicy(Qt::StrongFocus);
}

void KeyboardHandlingView::keyPressEvent(QKeyEvent* event) {
    // Returning here leaves the event accepted, so no parent sees it. The base call ignores the
    // event, which passes it on to the parent.
    if (onKeyDown_ && onKeyDown_(event)) return;
    QWidget::keyPressEvent(event);
}

ServicesEmptySettingsPage::ServicesEmptySettingsPage(std::function<void()> addService, QWidget* titlebarTrailing,
                                                     QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SettingsPanel(QStringLiteral("services"), this));
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(15, 10, 20, 0);
    title->setSpacing(12);
    title->addWidget(new SettingsHistoryControl(SettingsNavigationHistory::shared(), area));
    auto* text = new QLabel(QStringLiteral("Services"), area);
    QFont font = text->font();
    font.setPixelSize(17);
    font.setWeight(QFont::Medium);
    text->setFont(font);
    text->setContentsMargins(0, 5, 0, 0);
    title->addWidget(text);
    title->addStretch();
    // The button arrives without a parent; from here the page owns and deletes it.
    titlebarTrailing->setParent(area);
    title->addWidget(titlebarTrailing);
    column->addLayout(title);
    // The empty view works on a getter and a setter like a switch. The getter says false each
    // time, so it reads as off; turning it on asks for the add sheet and turning it off does
    // nothing.
    column->addWidget(new ExtraServiceEmptyView({[] { return false; },
                                                 [addService](bool on) {
                                                     if (on) addService();
                                                 }},
                                                area),
                      1);
    row->addWidget(area, 1);
}

void ServicesEmptySettingsPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Lightness runs from 0 to 255: a window colour of #202020 has 32 and counts as dark, #f0f0f0
    // has 240 and counts as light.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    painter.fillRect(rect(), dark ? QColor::fromRgbF(0.15, 0.15, 0.15) : QColor(Qt::white));
}

void ServicesEmptySettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Also reached when the stack switches back to this page on a visible screen, after the last
    // record is gone.
    SettingsNavigationHistory::shared().setInitialLocation(servicesLocation);
}

ServicesScreen::ServicesScreen(ServiceViewModel& model, ServicesManager& manager, QWidget* parent)
    : QWidget(parent), model_(model), manager_(manager), selection_(new ServiceSelection(this)) {
    setObjectName(QStringLiteral("ServicesScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_);

    emptyAdd_ = addServiceButton(nullptr);
    // A click toggles: a missing or hidden sheet opens, a visible one closes. The empty view's own
    // callback below only opens.
    connect(emptyAdd_, &QPushButton::clicked, this,
            [this] { setShowingSheet(!createSheet_ || !createSheet_->isVisible()); });
    emptyPage_ = new ServicesEmptySettingsPage([this] { setShowingSheet(true); }, emptyAdd_, pages_);
    pages_->addWidget(emptyPage_);

    auto* keys = new KeyboardHandlingView([this](QKeyEvent* event) { return handleKeyDown(event); });
    auto* row = new QHBoxLayout(keys);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* list = new ServicesListPanel(*selection_, model_, manager_, keys);
    list->setFixedWidth(355);
    row->addWidget(list);
    row->addWidget(new ServiceDetailPanel(*selection_, manager_, model_, keys), 1);
    listAdd_ = addServiceButton(nullptr);
    connect(listAdd_, &QPushButton::clicked, this,
            [this] { setShowingSheet(!createSheet_ || !createSheet_->isVisible()); });
    listPage_ = new SettingsPageView({keys}, listAdd_, QStringLiteral("Services"), QStringLiteral("services"),
                                     servicesLocation, pages_);
    pages_->addWidget(listPage_);
    // The list and the panel fill the page's height: each scrolls on its own.
    listPage_->findChild<QScrollArea*>()->viewport()->installEventFilter(this);
    keys_ = keys;

    // The page comes first, then the selection. A selection that is still set stays, even if its
    // record has left the list, so whoever deletes the selected record must clear the selection
    // for the first remaining one to be picked.
    connect(&model_, &ServiceViewModel::storedServicesChanged, this, [this] {
        choosePage();
        if (!selection_->selectedService()) selectFirstServiceIfNeeded();
    });
    // While the screen is hidden the request stays set in the model, and showEvent takes it later.
    connect(&model_, &ServiceViewModel::pendingAddServiceSheetChanged, this, [this] {
        if (isVisible()) takePendingAddRequest();
    });
    // The list and the panel never touch the sheet through this screen: setting the flag on the
    // shared selection is what opens it.
    connect(selection_, &ServiceSelection::showingEditSheetChanged, this,
            [this] { setShowingEditSheet(selection_->showingEditSheet()); });
    // Last, because it needs both pages; it also covers records stored before the screen existed,
    // for which no signal comes.
    choosePage();
}

ServicesScreen::~ServicesScreen() = default;

bool ServicesScreen::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits only on the list page's viewport, so the cast to QWidget holds. The event is
    // not consumed, and the viewport still handles its own resize.
    if (event->type() == QEvent::Resize) {
        // Inside the page's padding: 15 leading, 20 trailing, 10 above.
        const QSize viewport = static_cast<QWidget*>(watched)->size();
        // A viewport of 800 by 600 gives 765 by 570, which leaves the detail panel 765 - 355 - 16
        // = 394 wide. Below 435 by 230 the minimum of 400 by 200 takes over and the page scrolls
        // instead.
        keys_->setFixedSize(std::max(400, viewport.width() - 35), std::max(200, viewport.height() - 30));
    }
    return QWidget::eventFilter(watched, event);
}

bool ServicesScreen::showsEmptyPage() const { return pages_->currentWidget() == emptyPage_; }

QPushButton* ServicesScreen::addButton() const { return showsEmptyPage() ? emptyAdd_ : listAdd_; }

void ServicesScreen::choosePage() {
    pages_->setCurrentWidget(model_.storedServices().isEmpty() ? emptyPage_ : listPage_);
}

void ServicesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_service_settings"));
    // The constructor selects nothing, so records that were already stored get their first
    // selection here.
    selectFirstServiceIfNeeded();
    takePendingAddRequest();
}

void ServicesScreen::takePendingAddRequest() {
    if (!model_.pendingAddServiceSheet()) return;
    // Cleared before the sheet opens, so one request opens one sheet; if the change signal leads
    // back here, the check above ends it.
    model_.setPendingAddServiceSheet(false);
    // Asked for with the window's opening (the Services popup's Add): the window is shown and brought forward after
    // this screen's show, so the sheet comes once that is done, and is raised above it.
    QTimer::singleShot(0, this, [this] {
        setShowingSheet(true);
        if (!createSheet_) return;
        createSheet_->raise();
        createSheet_->activateWindow();
    });
}

void ServicesScreen::selectFirstServiceIfNeeded() {
    if (selection_->selectedService()) return;
    const QList<StoredService> ordered = servicesInDisplayOrder(model_);
    if (!ordered.isEmpty()) selection_->setSelectedService(ordered.first());
}

bool ServicesScreen::handleKeyDown(QKeyEvent* event) {
    // Shift and the keypad flag are not in the mask, so Shift+Down and the keypad arrows still
    // move the selection.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (event->key() == Qt::Key_Down)
        moveSelection(1);
    else if (event->key() == Qt::Key_Up)
        moveSelection(-1);
    else
        return false;
    return true;
}

void ServicesScreen::moveSelection(int step) {
    const QList<StoredService> ordered = servicesInDisplayOrder(model_);
    if (ordered.isEmpty()) return;
    const auto& selected = selection_->selectedService();
    qsizetype index = -1;
    // Matched by id, so a record whose other fields have changed since it was selected is still
    // found. Without a selection the loop does not run and index stays -1.
    for (qsizetype i = 0; selected && i < ordered.size(); ++i)
        if (ordered[i].id == selected->id) index = i;
    const qsizetype n = ordered.size();
    // Adding n keeps the left side of % from going negative. With three records, Up from index 0
    // gives (0 - 1 + 3) % 3 = 2 and Down from 2 gives (2 + 1 + 3) % 3 = 0. An index of -1 selects
    // the first record for either direction.
    selection_->setSelectedService(index < 0 ? ordered.first() : ordered[(index + step + n) % n]);
}

void ServicesScreen::setShowingSheet(bool showing) {
    if (!showing) {
        if (createSheet_) createSheet_->closeSheet();
        return;
    }
    if (createSheet_ && createSheet_->isVisible()) return;
    if (!createSheet_) {
        createSheet_ = new ServiceSheetView(model_, true, this);
        // A new sheet each time: its box starts ticked.
        connect(createSheet_, &QDialog::finished, createSheet_, &QObject::deleteLater);
    }
    createSheet_->show();
}

// Runs on each change of the selection's edit flag. A record already set as the one being edited
// wins over the selected one.
void ServicesScreen::setShowingEditSheet(bool showing) {
    if (showing) {
        // The sheet edits the selected record.
        if (!model_.editingService() && selection_->selectedService())
            model_.setEditingService(selection_->selectedService());
        if (!editSheet_) {
            editSheet_ = new ServiceEditSheetView(model_, this);
            // However the sheet ends, the flag is cleared, and that change calls this method again
            // with false, which schedules the form's reset.
            connect(editSheet_, &QDialog::finished, this, [this] {
                selection_->setShowingEditSheet(false);
                editSheet_->deleteLater();
            });
        }
        editSheet_->show();
        return;
    }
    // If the user closed the sheet, it is already hidden when finished arrives and this is
    // skipped. If the flag was cleared elsewhere, reject() closes the sheet.
    if (editSheet_ && editSheet_->isVisible()) editSheet_->reject();
    scheduleEditFormReset(model_);
}

SettingsPane makeServicesSettingsPane() {
    return {QStringLiteral("services"), QStringLiteral("Services"), QStringLiteral("questionmark.app"),
            QStringLiteral("Services settings"), [] {
                // Made without a parent: the caller takes ownership.
                auto* screen = new ServicesScreen(ServiceViewModel::shared(), ServicesManager::shared());
                screen->setFixedWidth(980);
                return screen;
            }};
}

}  // namespace plix
