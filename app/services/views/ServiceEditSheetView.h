#pragma once
// The sheet that changes a stored service's name, port and autostart. It edits the shared view model's form fields;
// the model checks them, rewrites the record and restarts the service.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace plix {

class ServiceViewModel;

// The clean-up after the edit sheet has closed, a moment later: the form reset and the edit emptied.
void scheduleEditFormReset(ServiceViewModel& model);

class ServiceEditSheetView : public QDialog {
    Q_OBJECT
public:
    explicit ServiceEditSheetView(ServiceViewModel& model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* portField() const { return port_; }
    QCheckBox* autoStartBox() const { return autoStart_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* closeButton() const { return close_; }

    // Checks the form (an alert and the sheet stays), then closes and saves; the form is reset a moment later.
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ServiceViewModel& model_;
    QWidget* region_;
    QLineEdit* name_;
    QLineEdit* port_;
    QCheckBox* autoStart_;
    QPushButton* close_;
    QPushButton* save_;
};

}  // namespace plix
