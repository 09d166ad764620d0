#pragma once
// The options of a new application, as the composer's popover shows them: where it is created, the starter kit's
// options (authentication, single-file components, teams, testing, the AI-assistance package), Git and the
// database. Every control writes the wizard's field; every change of the wizard re-evaluates which rows show.
#include <QHash>
#include <QList>
#include <QUrl>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QFormLayout;

namespace plix {

class DatabasePicker;
class ServiceViewModel;
class WizardViewModel;

class InstallerOptionsForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 380;

    InstallerOptionsForm(WizardViewModel& wizard, ServiceViewModel& services, QWidget* parent = nullptr);

    const QList<QUrl>& folders() const { return folders_; }
    // Sections and rows by their titles and labels; visibility as shown.
    QGroupBox* section(const QString& title) const { return sections_.value(title); }
    QComboBox* picker(const QString& label) const;
    QCheckBox* toggle(const QString& label) const;
    QLineEdit* packageField() const { return package_; }
    DatabasePicker* databasePicker() const { return database_; }
    // "Section: row" of every row on show, in order.
    QStringList shownRows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QString name;  // "Section: label"
        QFormLayout* form;
        QWidget* field;
    };
    QFormLayout* addSection(const QString& title);
    void addRow(QFormLayout* form, const QString& label, QWidget* control);
    QComboBox* addPicker(QFormLayout* form, const QString& label, const QList<std::pair<QString, QString>>& entries);
    QCheckBox* addToggle(QFormLayout* form, const QString& label);
    void setRowShown(const QString& name, bool shown);
    void refresh();
    // As tall as what shows: the form does not scroll.
    void fitHeight();

    WizardViewModel& wizard_;
    QList<QUrl> folders_;
    QHash<QString, QGroupBox*> sections_;
    QList<Row> rows_;
    QHash<QString, QWidget*> controls_;
    QComboBox* location_;
    QLineEdit* package_;
    DatabasePicker* database_;
};

}  // namespace plix
