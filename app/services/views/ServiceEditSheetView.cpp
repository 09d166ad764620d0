/*
 * Runs a small form whose values live in the view model: typing writes name, port and autostart
 * into it, and its change signals come back through refresh to redraw the fields and the Save
 * button. Saving has a fixed order: validate, close, submit, then a delayed reset. That reset is
 * bound to the model and not to the sheet, so it does not need the sheet to exist any more.
 */
#include "app/services/views/ServiceEditSheetView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/services/ServiceViewModel.h"
#include "app/services/views/ServiceSheetView.h"

namespace plix {

// The model is the timer's context object, so the callback is dropped if the model dies within the
// 100 ms. The edited service is cleared before loadEditForm, which therefore runs with no service
// under edit.
void scheduleEditFormReset(ServiceViewModel& model) {
    QPointer<ServiceViewModel> guarded(&model);
    QTimer::singleShot(100, &model, [guarded] {
        if (!guarded) return;
        guarded->resetAddForm();
        guarded->setEditingService(std::nullopt);
        guarded->loadEditForm();
    });
}

ServiceEditSheetView::ServiceEditSheetView(ServiceViewModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Edit your service"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(600, 400);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(10);
    outer->addWidget(new QLabel(QStringLiteral("Edit your service"), this));

    // The outlined region, the form centred in it at most 440 wide.
    region_ = new QWidget(this);
    auto* regionLayout = new QHBoxLayout(region_);
    auto* column = new QWidget(region_);
    column->setMaximumWidth(440);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* form = new QFormLayout(column);
    form->setLabelAlignment(Qt::AlignRight);
    name_ = new QLineEdit(column);
    name_->setPlaceholderText(QStringLiteral("MySQL"));
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setName(text); });
    form->addRow(QStringLiteral("Name:"), name_);
    port_ = new QLineEdit(column);
    port_->setPlaceholderText(QStringLiteral("3306"));
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setPort(text); });
    form->addRow(QStringLiteral("Port:"), port_);
    autoStart_ = new QCheckBox(QStringLiteral("Autostart"), column);
    connect(autoStart_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutoStart(on); });
    form->addRow(QString(), autoStart_);
    regionLayout->addStretch();
    regionLayout->addWidget(column, 1, Qt::AlignVCenter);
    regionLayout->addStretch();
    outer->addWidget(region_, 1);

    auto* buttons = new QHBoxLayout;
    close_ = new QPushButton(QStringLiteral("Close"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    // Neither button answers a key.
    close_->setAutoDefault(false);
    save_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &ServiceEditSheetView::save);
    buttons->addWidget(close_);
    buttons->addStretch();
    buttons->addWidget(save_);
    outer->addLayout(buttons);

    for (auto signal : {&ServiceViewModel::nameChanged, &ServiceViewModel::autoStartChanged})
        connect(&model_, signal, this, &ServiceEditSheetView::refresh);
    // A port text that keepPortDigits would alter is first written back to the model; the fields
    // are redrawn here only once the text passes through unchanged. Comparing before setPort is
    // what ends the round trip.
    connect(&model_, &ServiceViewModel::portChanged, this, [this] {
        const QString digits = keepPortDigits(model_.port());
        if (digits != model_.port())
            model_.setPort(digits);
        else
            refresh();
    });
    refresh();
}

// The enabled check matters because this method is public and can be called without a click. The
// reset is scheduled last, since it empties the form that submitServiceForm works from.
void ServiceEditSheetView::save() {
    if (!save_->isEnabled() || !model_.validateServiceForm()) return;
    accept();
    // Checked again there: the port may have been taken in between.
    model_.submitServiceForm();
    scheduleEditFormReset(model_);
}

void ServiceEditSheetView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_.setInitialized(false);
    refresh();
}

// QDialog's own handler would reject the sheet on Escape and press a default button on Return, so
// these keys must not reach it.
void ServiceEditSheetView::keyPressEvent(QKeyEvent* event) {
    // Return and Escape do nothing here: the buttons take no keys.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

// The half-pixel inset centres the one-pixel pen inside the region: a left edge at 20 is drawn at
// 20.5 and so fills pixel column 20 rather than straddling two.
void ServiceEditSheetView::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.15);
    painter.setPen(separator);
    painter.drawRect(QRectF(region_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Texts are set only when they differ, because setText moves the cursor to the end while the user
// types. It does not raise textEdited, but setChecked does raise toggled, hence the blocker on the
// checkbox alone.
void ServiceEditSheetView::refresh() {
    if (name_->text() != model_.name()) name_->setText(model_.name());
    if (port_->text() != model_.port()) port_->setText(model_.port());
    {
        const QSignalBlocker blocker(autoStart_);
        autoStart_->setChecked(model_.autoStart());
    }
    save_->setEnabled(!model_.name().isEmpty() && !model_.port().isEmpty());
}

}  // namespace plix
