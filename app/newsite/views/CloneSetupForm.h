#pragma once
// The set-up plan of a cloned project as a form on two pages: the runtime, .env and dependencies first, then the
// database, services and what a compiled app still lacks. Every control reads and writes the plan; rows of steps
// that have finished show a check mark, stay on and are locked. Beside some rows an info button opens a short
// note in a popover.
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "app/newsite/CloneSetup.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace plix {

class CloneSetupInfoButton : public QToolButton {
    Q_OBJECT
public:
    CloneSetupInfoButton(const QString& note, bool warning, QWidget* parent = nullptr);
    ~CloneSetupInfoButton() override;

    const QString& note() const { return note_; }
    bool warning() const { return warning_; }
    bool isPresented() const { return presented_; }
    void setPresented(bool presented);
    // The open popover; none while closed.
    QFrame* popover() const { return popover_; }

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString note_;
    bool warning_;
    bool presented_ = false;
    QPointer<QFrame> popover_;
};

// Closes the open info popovers of the buttons within the widget (the wizard's Escape does this in place of its
// back step) and tells whether there was one.
bool closePresentedInfoButtons(QWidget& within);

// One step's switch: its title with a check mark once the step has finished, and a caption below.
class CloneSetupStepRow : public QWidget {
    Q_OBJECT
public:
    CloneSetupStepRow(const QString& title, QWidget* parent = nullptr);
    QCheckBox* toggle() const { return toggle_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* captionLabel() const { return caption_; }
    bool showsCheckmark() const;
    void setCaption(const QString& caption);
    // Checked when done or when the value is on; locked when done or for another reason.
    void present(bool done, bool on, bool locked);

private:
    QCheckBox* toggle_;
    QLabel* title_;
    QLabel* check_;
    QLabel* caption_;
};

class CloneSetupForm : public QWidget {
    Q_OBJECT
public:
    CloneSetupForm(CloneSetupPlan* plan, int page, QWidget* parent = nullptr);

    CloneSetupPlan* plan() const { return plan_; }
    int page() const { return page_; }
    // The rows and controls by what they show, for the sheet and for tests; none when absent from this page.
    CloneSetupStepRow* stepRow(const QString& id) const { return rows_.value(id); }
    QComboBox* picker(const QString& label) const { return pickers_.value(label); }
    QCheckBox* plainSwitch(const QString& label) const { return switches_.value(label); }
    CloneSetupInfoButton* infoButton(const QString& label) const { return infoButtons_.value(label); }
    QLineEdit* databaseNameField() const { return databaseName_; }
    // The texts that are shown, in order.
    QStringList shownTexts() const;

private:
    void buildRuntimePage();
    void buildEnvironmentPage();
    // Whether the step with this id has finished.
    bool stepDone(const char* id) const;
    void addRuntimeSection();
    void addPHPPicker(QVBoxLayout* runtime);
    void addHttpsSwitch(QVBoxLayout* runtime);
    void addAliasesRow(QVBoxLayout* runtime);
    void addEnvFileSection();
    void addDependenciesSection();
    void addNodePicker(QVBoxLayout* dependencies);
    void addDatabaseSection();
    QWidget* addDatabaseNameRow(QVBoxLayout* database);
    void addMigrationRows(QVBoxLayout* database);
    void addServicesSection();
    void addCargoFeaturesWarning();
    void addGoDriverWarning();
    QWidget* section(QVBoxLayout** layout);
    using Getter = std::function<bool()>;
    using Setter = std::function<void(bool)>;
    // A switch row of the step, bound to a value of the plan; the caption is computed on every refresh.
    CloneSetupStepRow* addStepRow(QVBoxLayout* layout, const QString& id, const QString& title,
                                  std::function<QString()> caption, Getter value, Setter set, Getter locked = {});
    CloneSetupStepRow* addStepRow(QVBoxLayout* layout, const QString& id, const QString& title,
                                  std::function<QString()> caption, bool CloneSetupPlan::Choices::*field,
                                  Getter locked = {});
    QLabel* addNote(QVBoxLayout* layout, const QString& text, bool caption);
    QComboBox* addPicker(QVBoxLayout* layout, const QString& label, const QString& infoKey);
    void setInfo(const QString& key, const std::optional<QString>& note, bool warning);
    void refresh();

    CloneSetupPlan* plan_;
    int page_;
    QVBoxLayout* sections_;
    QHash<QString, CloneSetupStepRow*> rows_;
    QHash<QString, QComboBox*> pickers_;
    QHash<QString, QCheckBox*> switches_;
    QHash<QString, CloneSetupInfoButton*> infoButtons_;
    QHash<QString, QWidget*> infoSlots_;
    QLineEdit* databaseName_ = nullptr;
    QString refreshedDatabase_;
    QList<std::function<void()>> refreshers_;
};

}  // namespace plix
