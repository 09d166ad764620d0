#pragma once
// The "Database" row of the new-app options: SQLite, SQL Server, the stored MySQL, MariaDB and PostgreSQL servers
// grouped by kind, and the catalogue's database servers not installed yet, which install on the spot with a
// progress bar in place of the picker and their failure shown below it. The choice lives in the wizard.
#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;

namespace plix {

class ServiceViewModel;
class WizardViewModel;

class DatabasePicker : public QWidget {
    Q_OBJECT
public:
    DatabasePicker(WizardViewModel& wizard, ServiceViewModel& services, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QWidget* progressRow() const { return progressRow_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* errorLabel() const { return error_; }
    // The picker's entries as shown ("—" for a divider, "[Title]" for a group title) and their values.
    QStringList shownEntries() const;
    QStringList entryValues() const;

    // What the row does each time it comes on screen: the choice reconciled with the stored servers, and the
    // catalogue asked for when it is empty.
    void prepare();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    WizardViewModel& wizard_;
    ServiceViewModel& services_;
    QComboBox* picker_;
    QWidget* progressRow_;
    QProgressBar* progressBar_;
    QLabel* error_;
};

}  // namespace plix
