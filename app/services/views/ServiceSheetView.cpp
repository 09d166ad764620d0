/*
 * Shows the sheet that creates a service: a form page, a confirmation page that follows the first
 * start, and a footer whose buttons suit the page. Input goes into the view model, whose signals
 * lead to refresh(), which redraws everything from the model, so the widgets hold no state of
 * record. Showing the sheet runs appear(), which resets the page and suggests a name and a port.
 * Once the service is stored, a timer probes its port until it answers, and startState() turns the
 * listed service and that probe into what the page says. Closing hides the sheet first and resets
 * the form a moment later.
 */
#include "app/services/views/ServiceSheetView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceKinds.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "app/services/views/ServiceCards.h"
#include "app/services/views/ServiceRunControls.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// A type without a known kind, including the empty type used when nothing is selected, counts as
// not offering HTTPS.
bool offersHttps(const QString& type) {
    const ServiceKind* kind = serviceKind(type);
    return kind && kind->offersHttps;
}

// The first match wins, so a suggested port is named as such whatever its value. With the default
// "3306" and no suggestion, "3306" gives "Default port", while "3307" and an empty field give no
// hint.
QString portHintText(bool usingSuggestedPort, const QString& port, const QString& defaultPort) {
    if (usingSuggestedPort) return QStringLiteral("Suggested · Default port in use");
    if (port.isEmpty()) return {};
    if (port == defaultPort) return QStringLiteral("Default port");
    return {};
}

// Keeps only the ASCII digits 0 to 9, so "33a06" becomes "3306". QChar::isDigit() would also let
// through the digits of other scripts. The value is not checked against the port range here.
QString keepPortDigits(const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') digits += c;
    return digits;
}

namespace {

QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    // The colour is taken from the label's own palette, so it suits the theme in use when the
    // label is made.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QLabel* titleLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The card list: the first entry of each type, in the list's order.
QList<AvailableService*> firstOfEachType(const QList<AvailableService*>& entries) {
    // The order of the entries decides which version a card stands for: Redis 7, Redis 6, MySQL 8
    // gives the cards Redis 7 and MySQL 8.
    QList<AvailableService*> cards;
    QSet<QString> seen;
    for (AvailableService* entry : entries)
        if (!seen.contains(entry->type)) {
            seen.insert(entry->type);
            cards << entry;
        }
    return cards;
}

// A row of widgets without margins.
QHBoxLayout* tightRow(QWidget* row, int spacing) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A spinning indicator and a text.
QWidget* busyRow(QLabel*& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    QHBoxLayout* layout = tightRow(row, 6);
    layout->addWidget(platform::ui::spinner(QSize(32, 8), row));
    // The label is handed back through the reference, because refresh() changes its words with the
    // stage of the work.
    text = secondaryLabel({}, 12, row);
    layout->addWidget(text);
    return row;
}

}  // namespace

ServiceSheetView::ServiceSheetView(ServiceViewModel& model, bool showLatestVersions, QWidget* parent)
    : QDialog(parent), model_(model), showLatestVersions_(showLatestVersions) {
    setWindowTitle(QStringLiteral("Create a new service"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(20);
    body_ = new QStackedWidget(this);
    outer->addWidget(body_);

    // Made before the first refresh(), which stops or starts this timer. It runs only while a
    // confirmed service is starting.
    portProbe_ = new QTimer(this);
    portProbe_->setInterval(250);
    connect(portProbe_, &QTimer::timeout, this, &ServiceSheetView::probePort);

    // The order counts. The form is added to the stack first and the confirmation second, and the
    // rest of the class relies on their indexes 0 and 1. The model is followed once all widgets
    // exist, since refresh() touches every one of them.
    buildForm();
    buildConfirmation();
    buildFooter(*outer);
    followModel();
    refresh();
}

// The form: the title, the category picker, the service cards and the rows under them.
void ServiceSheetView::buildForm() {
    form_ = new QWidget(body_);
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    QLabel* title = titleLabel(form_);
    title->setText(QStringLiteral("Create a new service"));
    form->addWidget(title);
    form->addSpacing(2);
    subtitle_ = secondaryLabel({}, 12, form_);
    form->addWidget(subtitle_);
    form->addSpacing(16);
    picker_ = new CategoryPicker(model_.selectedCategory(), form_);
    connect(picker_, &CategoryPicker::selected, this,
            [this](AvailableServiceCategory category) { model_.setSelectedCategory(category); });
    form->addWidget(picker_);
    // The card row reports a click through this callback; which entries it shows is set in
    // refresh().
    cards_ = new ServiceCardRow([this](AvailableService* entry) { selectCard(entry); }, form_);
    auto* cardsFrame = new QWidget(form_);
    auto* cardsLayout = new QVBoxLayout(cardsFrame);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->addWidget(cards_);
    form->addWidget(cardsFrame);
    form->addSpacing(8);

    form->addLayout(buildFields());
    body_->addWidget(form_);
}

// The rows of the form: version, name, port, HTTPS and autostart.
QGridLayout* ServiceSheetView::buildFields() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(14);
    versions_ = new QComboBox(form_);
    versions_->setAccessibleName(QStringLiteral("Version"));
    versions_->setMinimumWidth(160);
    // activated comes only from the user's choice, unlike currentIndexChanged, which would also
    // fire while refresh() rebuilds the list.
    connect(versions_, &QComboBox::activated, this, [this](int index) {
        auto* entry = versions_->itemData(index).value<AvailableService*>();
        if (entry) model_.setSelectedService(entry);
    });
    versionRow->addWidget(versions_);
    latest_ = new QCheckBox(QStringLiteral("Only show latest versions"), form_);
    // Set before the connection, so the initial state does not start a fetch.
    latest_->setChecked(showLatestVersions_);
    connect(latest_, &QCheckBox::toggled, this, [this](bool checked) {
        showLatestVersions_ = checked;
        model_.fetchAvailableServices(checked);
    });
    versionRow->addWidget(latest_);
    versionRow->addStretch();
    grid->addWidget(rowLabel(QStringLiteral("Version:"), form_), 0, 0);
    grid->addLayout(versionRow, 0, 1);
    name_ = new QLineEdit(form_);
    name_->setAccessibleName(QStringLiteral("Name"));
    // textEdited is not emitted by setText(), so refresh() can write the model's value into the
    // field without it coming back as input. The port field below relies on the same.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setName(text); });
    grid->addWidget(rowLabel(QStringLiteral("Name:"), form_), 1, 0);
    grid->addWidget(name_, 1, 1);
    port_ = new QLineEdit(form_);
    port_->setAccessibleName(QStringLiteral("Port"));
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setPort(text); });
    // The hint is a child of the line edit and lies over its right end; refresh() places it. It
    // lets mouse events through, so a click on it still puts the cursor in the field.
    portHint_ = secondaryLabel({}, 11, port_);
    portHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(rowLabel(QStringLiteral("Port:"), form_), 2, 0);
    grid->addWidget(port_, 2, 1);
    httpsLabel_ = rowLabel(QStringLiteral("HTTPS:"), form_);
    auto* https = new QCheckBox(form_);
    https->setAccessibleName(QStringLiteral("Serve over HTTPS"));
    // toggled also fires for setChecked(), which is why refresh() blocks this box's signals, and
    // those of the autostart box, while it copies the model's values in.
    connect(https, &QCheckBox::toggled, this, [this](bool on) { model_.setSecuredProxy(on); });
    // refresh() casts this member and autoStart_ back to QCheckBox with static_cast, so both must
    // go on pointing to check boxes.
    https_ = https;
    grid->addWidget(httpsLabel_, 3, 0);
    grid->addWidget(https_, 3, 1);
    auto* autoStart = new QCheckBox(form_);
    autoStart->setAccessibleName(QStringLiteral("Autostart"));
    connect(autoStart, &QCheckBox::toggled, this, [this](bool on) { model_.setAutoStart(on); });
    autoStart_ = autoStart;
    grid->addWidget(rowLabel(QStringLiteral("Autostart:"), form_), 4, 0);
    grid->addWidget(autoStart_, 4, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

// The confirmation shown once the service is stored.
void ServiceSheetView::buildConfirmation() {
    auto* done = new QWidget(body_);
    QHBoxLayout* doneRow = tightRow(done, 14);
    auto* logoFrame = new QWidget(done);
    logoFrame->setFixedSize(52, 52);
    doneLogo_ = new ServiceLogoView({}, logoFrame);
    doneLogo_->setGeometry(2, 6, 40, 32);
    doneCheck_ = new QLabel(logoFrame);
    // 44 - 16 + 4 is 32, so the badge covers 32 to 48 in both directions of the 52 pixel frame.
    // The logo ends at 42 across and 38 down, so the badge overlaps its lower right corner.
    doneCheck_->setGeometry(44 - 16 + 4, 44 - 16 + 4, 16, 16);
    doneRow->addWidget(logoFrame, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    doneTitle_ = titleLabel(done);
    doneTitle_->setWordWrap(true);
    texts->addWidget(doneTitle_);
    doneDetail_ = secondaryLabel({}, 12, done);
    doneDetail_->setWordWrap(true);
    texts->addWidget(doneDetail_);
    doneRefusal_ = secondaryLabel({}, 12, done);
    doneRefusal_->setObjectName(QStringLiteral("ServiceRefusal"));
    // The server's own words may be in it: shown as they are, never as markup.
    doneRefusal_->setTextFormat(Qt::PlainText);
    doneRefusal_->setWordWrap(true);
    doneRefusal_->setStyleSheet(QStringLiteral("QLabel { color: rgb(215, 38, 38); }"));
    texts->addWidget(doneRefusal_);
    texts->addStretch();
    doneRow->addLayout(texts, 1);
    body_->addWidget(done);
    // A stack is as large as its largest page. Ignoring this page's height lets the sheet fit the
    // form; refresh() swaps the policies when the page changes.
    done->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
}

// The footer: the status, a space, the buttons.
void ServiceSheetView::buildFooter(QVBoxLayout& outer) {
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    downloadStatus_ = new QWidget(this);
    QHBoxLayout* downloadRow = tightRow(downloadStatus_, 8);
    downloadRow->addWidget(secondaryLabel(QStringLiteral("Downloading service"), 12, downloadStatus_));
    progress_ = new QProgressBar(downloadStatus_);
    // The model's progress is a fraction from 0 to 1 and the bar takes whole numbers, so it counts
    // in thousandths: 0.375 is shown as 375.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(180);
    downloadRow->addWidget(progress_);
    footer->addWidget(downloadStatus_);
    busyStatus_ = busyRow(busyText_, this);
    footer->addWidget(busyStatus_);
    footer->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a QDialog are auto-default, so one with the focus would take over as the default.
    // Turning that off leaves the default to add_ and close_, between which refresh() switches it.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ServiceSheetView::closeSheet);
    footer->addWidget(cancel_);
    add_ = new QPushButton(QStringLiteral("Add Service"), this);
    add_->setDefault(true);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (add_->isEnabled()) model_.submitServiceForm();
    });
    footer->addWidget(add_);
    retry_ = new QPushButton(QStringLiteral("Try Again"), this);
    retry_->setAutoDefault(false);
    connect(retry_, &QPushButton::clicked, this, &ServiceSheetView::retryStart);
    footer->addWidget(retry_);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &ServiceSheetView::closeSheet);
    footer->addWidget(close_);
    outer.addLayout(footer);
}

// Every change of the model redraws the sheet.
void ServiceSheetView::followModel() {
    // These signals share one signature, so their member pointers fit in one list. portChanged and
    // selectedServiceChanged are connected apart, because something has to happen before the
    // redraw.
    for (auto signal : {&ServiceViewModel::nameChanged, &ServiceViewModel::selectedCategoryChanged,
                        &ServiceViewModel::suggestedPortChanged, &ServiceViewModel::autoStartChanged,
                        &ServiceViewModel::securedProxyChanged, &ServiceViewModel::availableServicesChanged,
                        &ServiceViewModel::isFetchingAvailableServicesChanged, &ServiceViewModel::installingChanged,
                        &ServiceViewModel::initializingChanged, &ServiceViewModel::initializedChanged,
                        &ServiceViewModel::downloadProgressChanged, &ServiceViewModel::recentlyStoredServiceChanged})
        connect(&model_, signal, this, &ServiceSheetView::refresh);
    // The stored service joins the list after the confirmation shows: its start is followed from then on.
    connect(&ServicesManager::shared(), &ServicesManager::servicesChanged, this, &ServiceSheetView::refresh);
    connect(&model_, &ServiceViewModel::portChanged, this, [this] {
        // The digit filter runs on every new value, from the field or from the model.
        const QString digits = keepPortDigits(model_.port());
        // Typing "80a8" makes this set "808" in the model and count on the portChanged that
        // follows for the redraw. On that second pass the text is already all digits, so the
        // recursion ends and refresh() corrects the field.
        if (digits != model_.port())
            model_.setPort(digits);
        else
            refresh();
    });
    // The name and port are suggested for the new choice first, so the redraw already shows them.
    connect(&model_, &ServiceViewModel::selectedServiceChanged, this, [this] {
        selectionChanged();
        refresh();
    });
}

// The stages in the order of an install: progress below 1 is the download, and from 1 on, with
// installing still set, the archive is being extracted. Starting counts only once the model says
// initialized, so the two earlier stages take precedence.
ServiceSheetView::Status ServiceSheetView::status() const {
    if (model_.installing()) return model_.downloadProgress() < 1 ? Status::downloading : Status::extracting;
    if (model_.initializing()) return Status::initializing;
    if (model_.initialized() && startState() == StartState::starting) return Status::starting;
    return Status::none;
}

// Worked out afresh at each call from the stored record, the listed service and the last probe.
// Each test narrows what is left, so their order matters: no record, not listed, failed, not
// started, and last a started process whose port may not answer yet.
ServiceSheetView::StartState ServiceSheetView::startState() const {
    const auto& stored = model_.recentlyStoredService();
    if (!stored) return StartState::notStarted;
    ExtraService* listed = runningObject(ServicesManager::shared(), *stored);
    // Its start is handed to the list on the main queue: until it is listed, it is on its way.
    if (!listed) return stored->autoStart ? StartState::starting : StartState::notStarted;
    // Tested before isStarted(), since a failed service is not started either and would otherwise
    // be reported as merely stopped.
    if (stoppedByError(*listed)) return StartState::failed;
    if (!listed->isStarted())
        return listed->status() == ServiceStatus::active ? StartState::starting : StartState::stopped;
    // A process that was started may not accept connections yet, so it counts as running only
    // after probePort() has seen its port in use. Comparing the id keeps an answer for an earlier
    // record from vouching for this one.
    return acceptingFor_ == stored->id ? StartState::running : StartState::starting;
}

void ServiceSheetView::probePort() {
    const auto& stored = model_.recentlyStoredService();
    // The timer may fire again while a probe is still out; probing_ keeps it to one at a time. A
    // tick that arrives after the start has ended, either way, does nothing.
    if (probing_ || !stored || startState() != StartState::starting) return;
    const std::optional<std::uint16_t> port = portValue(stored->port);
    // Without a listed service, an occupied port would belong to something else and say nothing
    // about this start.
    if (!port || !runningObject(ServicesManager::shared(), *stored)) return;
    probing_ = true;
    // The probe may block, so it runs off the main thread. It takes the id and port by value,
    // because the model may hold another record by the time it answers.
    platform::dispatch::globalAsync([self = QPointer<ServiceSheetView>(this), id = stored->id, port = *port] {
        // A port that is no longer free is taken as the sign that the server listens on it.
        const bool accepting = !isLocalPortFree(port);
        platform::dispatch::mainAsync([self, id, accepting] {
            // Checked on the main thread, where the sheet lives and is destroyed, so it cannot
            // vanish between this check and the lines after it.
            if (!self) return;
            self->probing_ = false;
            // Stores the id that was probed and not the current one, so a late answer cannot mark
            // a newer record as running. A negative answer leaves the state at starting, and the
            // next tick probes again.
            if (accepting) self->acceptingFor_ = id;
            self->refresh();
        });
    });
}

void ServiceSheetView::fitConfirmation() {
    // Its texts wrap, and a reason may show after the page did: the page is as tall as they need at its width and
    // the sheet grows to hold it, so that nothing runs under the buttons.
    QWidget* done = body_->widget(1);
    const QMargins margins = layout()->contentsMargins();
    // The sheet is 560 wide with margins of 20 on each side, so the texts are measured at a width
    // of 520.
    const int needed = done->layout()->totalHeightForWidth(width() - margins.left() - margins.right());
    // refresh() calls this each time the confirmation is shown; with the height unchanged there is
    // nothing to resize.
    if (done->minimumHeight() == needed) return;
    done->setMinimumHeight(needed);
    // Put off to the event loop so that the layouts have taken in the new minimum height before
    // the sheet is sized.
    QTimer::singleShot(0, this, [this] { adjustSize(); });
}

void ServiceSheetView::retryStart() {
    const auto& stored = model_.recentlyStoredService();
    if (!stored) return;
    // The earlier answer was for the same id. Left in place, it would show the service as running
    // as soon as its process starts, before the port answers.
    acceptingFor_.reset();
    // As the record stands now: it may have been edited since it was stored.
    for (const StoredService& record : model_.storedServices())
        if (record.id == stored->id) {
            // The record from the model's list carries later edits, such as a new port. The copy
            // kept at the time of storing serves only when the list no longer has the record.
            record.startUnlessRunning();
            refresh();
            return;
        }
    stored->startUnlessRunning();
    refresh();
}

bool ServiceSheetView::showsConfirmation() const { return body_->currentIndex() == 1; }
QString ServiceSheetView::subtitle() const { return subtitle_->text(); }
// isHidden() tells whether the widget itself was hidden, while isVisible() is also false when the
// sheet is not on screen. The accessors below use it too, so they answer correctly before the
// sheet is shown.
QString ServiceSheetView::portHint() const { return portHint_->isHidden() ? QString() : portHint_->text(); }
QString ServiceSheetView::confirmationTitle() const { return doneTitle_->text(); }
QString ServiceSheetView::confirmationDetail() const {
    return doneDetail_->isHidden() ? QString() : doneDetail_->text();
}
bool ServiceSheetView::showsHttpsRow() const { return !https_->isHidden(); }

void ServiceSheetView::selectCard(AvailableService* entry) {
    AvailableService* selected = model_.selectedService();
    // Clicking the card of the type already chosen changes nothing. Otherwise it would replace the
    // version picked in the list with the card's own entry, the first of that type.
    if (!entry || (selected && selected->type == entry->type)) return;
    model_.setSelectedService(entry);
}

void ServiceSheetView::selectionChanged() {
    // Only the sheet on screen suggests: the reset after it closed picks a category of its own.
    if (!isVisible()) return;
    AvailableService* selected = model_.selectedService();
    const QString type = selected ? selected->type : QString();
    const QString version = selected ? selected->version : QString();
    // Compares type and version instead of pointers, because a new fetch may deliver other objects
    // for the same entry. Without this, such a change would overwrite a name or port the user has
    // typed.
    if (type == lastType_ && version == lastVersion_) return;
    lastType_ = type;
    lastVersion_ = version;
    model_.suggestName();
    model_.refreshSuggestedPort();
}

void ServiceSheetView::appear() {
    // Lets closeSheet() work again, as the same sheet may be shown more than once.
    closing_ = false;
    // The focus is set from the event loop, once the showing of the window is done.
    QTimer::singleShot(0, this, [this] { name_->setFocus(); });
    // Clears the confirmation of an earlier service, so the sheet opens on the form.
    model_.setInitialized(false);
    // An install that went on after the sheet was closed keeps its selected entry; reopening then
    // shows that install's progress.
    if (!model_.installing() && !model_.initializing()) model_.refreshSelectedService();
    model_.suggestName();
    model_.refreshSuggestedPort();
    model_.fetchAvailableServices(true);
    // Remembers the entry the suggestions above were made for, so selectionChanged() does not
    // repeat them when the fetch reports the same type and version.
    if (AvailableService* selected = model_.selectedService()) {
        lastType_ = selected->type;
        lastVersion_ = selected->version;
    }
    refresh();
}

void ServiceSheetView::closeSheet() {
    // Several paths lead here: Cancel, Close, Escape, Enter and the window's close button. The
    // flag makes a second call harmless, so the signals go out once for each showing.
    if (closing_) return;
    closing_ = true;
    hide();
    // Result and signals are given by hand, since the sheet hides itself without going through
    // QDialog::reject(). Whoever waits for finished() or rejected() is told as usual.
    setResult(QDialog::Rejected);
    emit finished(QDialog::Rejected);
    emit rejected();
    // The form outlives the sheet a moment; an install under way goes on and stores its record.
    QPointer<ServiceViewModel> model(&model_);
    // The model is the timer's context, not the sheet, so the reset happens even when the sheet is
    // deleted in the meantime. As the sheet is hidden by then, selectionChanged() ignores the
    // selection the reset makes.
    QTimer::singleShot(100, &model_, [model] {
        if (model) model->resetAddForm();
    });
}

void ServiceSheetView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at each showing. The base class has handled the event by now, so the widget counts as
    // visible and selectionChanged() can act on what appear() sets off.
    appear();
}

void ServiceSheetView::keyPressEvent(QKeyEvent* event) {
    // Combinations with Ctrl, Alt or Meta keep the dialog's usual handling. The keypad modifier is
    // not in this mask, so Enter on the number pad still works below.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QDialog::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        // On the confirmation Escape is swallowed: passed on to QDialog it would dismiss the
        // sheet. On the form it closes the sheet, also during an install, which goes on.
        if (!showsConfirmation()) closeSheet();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter follows the page: it closes the confirmation or submits the form. While add_ is
        // disabled the key is taken and nothing happens.
        if (showsConfirmation())
            closeSheet();
        else if (add_->isEnabled())
            add_->click();
        return;
    default: QDialog::keyPressEvent(event);
    }
}

void ServiceSheetView::closeEvent(QCloseEvent* event) {
    // The event is refused, so Qt does not close the window itself, and closeSheet() hides it with
    // the same signals and reset as the buttons.
    event->ignore();
    closeSheet();
}

void ServiceSheetView::refresh() {
    AvailableService* selected = model_.selectedService();
    const QString type = selected ? selected->type : QString();
    const bool busy = model_.installing() || model_.initializing();
    const bool done = model_.initialized();
    // Done only when the page really changes, so that ordinary redraws do not resize the sheet.
    if (body_->currentIndex() != (done ? 1 : 0)) {
        body_->setCurrentIndex(done ? 1 : 0);
        // The height follows the page shown.
        for (int i = 0; i < body_->count(); ++i)
            body_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                            i == body_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        // A long refusal may have left the confirmation with a large minimum height, which would
        // still hold the form's sheet open. It is measured again when the page returns.
        if (!done) body_->widget(1)->setMinimumHeight(0);
        QTimer::singleShot(0, this, [this] { adjustSize(); });
    }
    form_->setEnabled(!busy);

    subtitle_->setText(model_.autoStart() ? QStringLiteral("Plix installs it and starts it right away.")
                                          : QStringLiteral("Plix installs it, ready for you to start."));
    picker_->setSelection(model_.selectedCategory());
    const QList<AvailableService*> inCategory = model_.servicesInSelectedCategory();
    cards_->setLoading(model_.isFetchingAvailableServices());
    cards_->setSelection(selected);
    cards_->setServices(firstOfEachType(inCategory));

    QList<AvailableService*> versions;
    for (AvailableService* entry : inCategory)
        if (entry->type == type) versions << entry;
    {
        // Rebuilding the list moves its current index several times; with the signals blocked
        // nobody takes that for a choice.
        const QSignalBlocker blocker(versions_);
        versions_->clear();
        for (AvailableService* entry : versions) {
            versions_->addItem(entry->displayVersion(), QVariant::fromValue(entry));
            if (entry == selected) versions_->setCurrentIndex(versions_->count() - 1);
        }
    }
    // With a single version there is nothing to choose.
    versions_->setEnabled(versions.size() >= 2);

    // Written only when it differs, since setText() moves the cursor to the end, which would
    // disturb typing in the middle of the text. The port is treated the same way.
    if (name_->text() != model_.name()) name_->setText(model_.name());
    name_->setPlaceholderText(selected ? selected->label : QString());
    if (port_->text() != model_.port()) port_->setText(model_.port());
    port_->setPlaceholderText(selected ? selected->defaultPort : QString());
    const QString hint =
        portHintText(model_.isUsingSuggestedPort(), model_.port(), selected ? selected->defaultPort : QString());
    portHint_->setText(hint);
    portHint_->setVisible(!hint.isEmpty());
    // The label takes the size of its new text first, because the position and the margin are
    // computed from its width. In a field 380 wide, a hint of 80 starts at 290, and a right margin
    // of 94 keeps typed text from running under it.
    portHint_->adjustSize();
    portHint_->move(port_->width() - 10 - portHint_->width(), (port_->height() - portHint_->height()) / 2);
    port_->setTextMargins(0, 0, hint.isEmpty() ? 0 : portHint_->width() + 14, 0);
    const bool https = offersHttps(type);
    httpsLabel_->setVisible(https);
    https_->setVisible(https);
    {
        const QSignalBlocker a(https_), b(autoStart_);
        static_cast<QCheckBox*>(https_)->setChecked(model_.securedProxy());
        static_cast<QCheckBox*>(autoStart_)->setChecked(model_.autoStart());
    }

    doneLogo_->setType(type);
    const QString label = selected ? selected->label : QString();
    // On the form page the state is fixed at notStarted, so a service stored earlier starts no
    // probe and shows no refusal.
    const StartState start = done ? startState() : StartState::notStarted;
    const auto& stored = model_.recentlyStoredService();
    ExtraService* listed = stored ? runningObject(ServicesManager::shared(), *stored) : nullptr;
    // Connects once to each new object. Its status can change without the list changing, and the
    // confirmation has to follow that too.
    if (listed && listed != doneFollowed_) {
        doneFollowed_ = listed;
        connect(listed, &Service::statusChanged, this, &ServiceSheetView::refresh);
    }
    // A start that ended or was refused is said, with why, in place of the tick.
    QString refusal;
    if (start == StartState::failed && listed && stored) {
        refusal = stored->name + QStringLiteral(" is not started: ") + listed->statusReason();
        // A service refused over an occupied port gets the advice to free it; other failures end
        // with a full stop after their reason.
        refusal += listed->waitsForItsPort()
                       ? QStringLiteral(". Plix starts it once the port is free, or press Start in the Services list.")
                       : QStringLiteral(".");
    }
    doneRefusal_->setText(refusal);
    doneRefusal_->setVisible(!refusal.isEmpty());
    // notStarted counts as good because the user may have turned autostart off; the install itself
    // went well. failed and stopped get the warning sign, and while starting no sign is shown.
    const bool fine = start == StartState::running || start == StartState::notStarted;
    doneCheck_->setVisible(start != StartState::starting);
    doneCheck_->setPixmap(fine ? platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 16,
                                                            QColor(0x34, 0xc7, 0x59), devicePixelRatioF())
                               : platform::ui::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16,
                                                            QColor(0xff, 0x9f, 0x0a), devicePixelRatioF()));
    if (stored) {
        doneTitle_->setText(stored->name + QStringLiteral(" is installed"));
        const QString server = QStringLiteral("Your ") + label + QStringLiteral(" server ");
        const QString onPort = QStringLiteral(" on port ") + stored->port;
        QString detail;
        switch (start) {
        case StartState::notStarted:
        case StartState::running:
            detail = server + QStringLiteral("has been initialized") + onPort + QLatin1Char('.');
            break;
        case StartState::starting: detail = server + QStringLiteral("is starting") + onPort + QChar(0x2026); break;
        case StartState::failed: detail = server + QStringLiteral("failed to start") + onPort + QLatin1Char('.'); break;
        case StartState::stopped:
            detail = server + QStringLiteral("has been initialized") + onPort +
                     QStringLiteral(" but stopped. Press Start in the Services list to start it again.");
            break;
        }
        doneDetail_->setText(detail);
        doneDetail_->show();
    } else {
        // The model may report the service as initialized with no stored record at hand. The title
        // then names the kind alone, as there is no service name or port to give.
        doneTitle_->setText(QStringLiteral("Your ") + label + QStringLiteral(" server has been initialized."));
        doneDetail_->hide();
    }
    if (done && start == StartState::starting) {
        // Calling start() on an active timer begins its interval anew. Redraws coming faster than
        // every 250 ms would then keep the probe from ever firing.
        if (!portProbe_->isActive()) portProbe_->start();
    } else {
        portProbe_->stop();
    }
    // After the texts and their visibility are set, because the page's height is measured from
    // them.
    if (done) fitConfirmation();

    const Status shown = status();
    downloadStatus_->setVisible(shown == Status::downloading);
    // Clamped first, so a value slightly outside the range still gives the bar a valid position:
    // 1.02 becomes 1000.
    progress_->setValue(int(std::clamp(model_.downloadProgress(), 0.0, 1.0) * 1000));
    busyStatus_->setVisible(shown == Status::extracting || shown == Status::initializing || shown == Status::starting);
    busyText_->setText(shown == Status::extracting ? QStringLiteral("Extracting service – this may take a while")
                       : shown == Status::starting ? QStringLiteral("Starting server")
                                                   : QStringLiteral("Initializing server"));
    cancel_->setVisible(!done);
    add_->setVisible(!done);
    close_->setVisible(done);
    retry_->setVisible(done && (start == StartState::failed || start == StartState::stopped));
    // The default button moves with the page, so that the highlighted one matches what Enter does
    // in keyPressEvent().
    add_->setDefault(!done);
    close_->setDefault(done);
    // An empty type means that no entry is selected. Name and port must be filled in, as their
    // placeholders are hints and not values. This state also guards the Enter key, so the form
    // cannot be submitted twice while an install runs.
    add_->setEnabled(!busy && !type.isEmpty() && !model_.name().isEmpty() && !model_.port().isEmpty());
}

}  // namespace plix
