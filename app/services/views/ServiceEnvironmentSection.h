#pragma once
// The two lower sections of the service detail panel: the .env lines that point an application at the service, for
// the runtime the user picks (the framework on PHP, Rust or Go), and the last lines of the running service's output.
#include <QList>
#include <QPointer>
#include <QWidget>

#include "app/services/ServiceConnection.h"
#include "app/services/SiteEnvDialect.h"
#include "app/services/StoredService.h"

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace plix {

class CodeBlock;
class Service;

inline const QString envRuntimeDefaultsKey = QStringLiteral("envRuntime");

// The user default "envRuntime", `quandor` when missing or unknown.
SiteEnvDialect storedEnvRuntime();
// The lines with the values of secret keys, and the password of a URL, shown as dots.
QString maskedEnvSecrets(const QString& snippet);
// The last 20 pieces of the text split at "\n", joined again.
QString lastLogLines(const QString& logs, int count = 20);

class EnvRuntimePicker : public QWidget {
    Q_OBJECT
public:
    // Shows nothing for fewer than two runtimes. A choice is written to the user defaults.
    EnvRuntimePicker(QList<SiteEnvDialect> runtimes, SiteEnvDialect selection, QWidget* parent = nullptr);
    QComboBox* menu() const { return menu_; }

signals:
    void selectionChanged(plix::SiteEnvDialect dialect);

private:
    QComboBox* menu_ = nullptr;
};

class ServiceEnvironmentSection : public QWidget {
    Q_OBJECT
public:
    ServiceEnvironmentSection(StoredService service, QList<SiteEnvDialect> runtimes, QWidget* parent = nullptr);

    bool showsRuntimePicker() const;
    SiteEnvDialect effectiveRuntime() const;
    std::optional<QString> snippet() const;

    // What is shown, for tests and the accessibility layer.
    EnvRuntimePicker* picker() const { return picker_; }
    QToolButton* copyButton() const { return copy_; }
    // The snippet box, or none when the no-driver text stands in its place.
    CodeBlock* codeBlock() const { return code_; }
    QString noDriverText() const;
    QString hintText() const;

private:
    void redraw();

    const StoredService service_;
    const QList<SiteEnvDialect> runtimes_;
    SiteEnvDialect selection_;
    EnvRuntimePicker* picker_ = nullptr;
    QToolButton* copy_;
    QVBoxLayout* body_;
    CodeBlock* code_ = nullptr;
    QLabel* noDriver_ = nullptr;
    QLabel* hint_ = nullptr;
};

class ServiceLogsSection : public QWidget {
    Q_OBJECT
public:
    ServiceLogsSection(Service* service, const QString& label, QWidget* parent = nullptr);
    CodeBlock* codeBlock() const { return code_; }

private:
    QPointer<Service> service_;
    CodeBlock* code_;
};

}  // namespace plix
