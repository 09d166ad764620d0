/*
 * Shows a service's environment lines for one runtime, and the tail of a running service's output.
 * The runtime starts from the user default; a choice in the picker is stored there, then signalled
 * to the section, which rebuilds its body. Display and clipboard both start from snippet, but only
 * the display goes through the masking. The picker and the header are built once, while the code
 * box, the no-driver text and the hint are replaced on each redraw. The log section instead keeps
 * one code box and changes its text.
 */
#include "app/services/views/ServiceEnvironmentSection.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/services/CatalogueServices.h"
#include "app/services/Service.h"
#include "app/services/views/DetailBlocks.h"
#include "app/sites/SiteEnvFile.h"
#include "app/services/views/ServiceViewSettings.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

SiteEnvDialect storedEnvRuntime() {
    const std::optional<QString> raw = platform::UserDefaults::standard().string(envRuntimeDefaultsKey);
    return raw ? siteEnvDialectFromRawValue(*raw).value_or(SiteEnvDialect::quandor) : SiteEnvDialect::quandor;
}

// The maximum keeps the start at zero for short logs; 25 pieces with a count of 20 start at index
// 5. A final newline yields an empty last piece that counts too: "a\nb\n" with a count of 2 gives
// "b\n".
QString lastLogLines(const QString& logs, int count) {
    const QStringList pieces = logs.split(u'\n');
    return pieces.mid(std::max<qsizetype>(0, pieces.size() - count)).join(u'\n');
}

QString maskedEnvSecrets(const QString& snippet) {
    const QString dots = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    QStringList lines = snippet.split(u'\n');
    for (QString& line : lines) {
        // The first equals sign splits the line, so later ones stay in the value. Lines without
        // one, or with nothing before it, pass through unchanged.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed(), value = line.mid(equals + 1);
        if (!isSecretEnvPair(key, value)) continue;
        const QUrl url(value.trimmed());
        if (url.isValid() && !url.scheme().isEmpty() && !url.password().isEmpty()) {
            const QString password = url.password(QUrl::FullyEncoded);
            line = line.left(equals + 1) + QString(value).replace(u':' + password + u'@', u':' + dots + u'@');
        } else if (!value.isEmpty()) {
            // The dots are a fixed eight, so they do not tell the length of the value. An empty
            // value is left empty, which shows that nothing is set.
            line = line.left(equals + 1) + dots;
        }
    }
    return lines.join(u'\n');
}

EnvRuntimePicker::EnvRuntimePicker(QList<SiteEnvDialect> runtimes, SiteEnvDialect selection, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With fewer than two runtimes menu_ stays null, so callers of menu() must allow for that.
    if (runtimes.size() < 2) return;
    menu_ = new QComboBox(this);
    menu_->setAccessibleName(QStringLiteral("Runtime"));
    menu_->setToolTip(QStringLiteral("Show the variables Quandor reads on this runtime"));
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (SiteEnvDialect dialect : runtimes) menu_->addItem(runtimeName(dialect), rawValue(dialect));
    // A selection that is not in the list gives -1, which becomes the first entry.
    menu_->setCurrentIndex(std::max<int>(0, int(runtimes.indexOf(selection))));
    layout->addWidget(menu_);
    // The activated signal comes from the user's choice and not from setCurrentIndex, so building
    // the picker never overwrites the stored default. The default is written before the signal
    // goes out, so a listener that reads it back gets the new value.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        const QString raw = menu_->itemData(index).toString();
        platform::UserDefaults::standard().set(envRuntimeDefaultsKey, raw);
        emit selectionChanged(siteEnvDialectFromRawValue(raw).value_or(SiteEnvDialect::quandor));
    });
}

// Whether a picker is needed can be settled once here, because the service and the runtimes are
// const members. The closing redraw needs copy_ and body_, so both must exist by then.
ServiceEnvironmentSection::ServiceEnvironmentSection(StoredService service, QList<SiteEnvDialect> runtimes,
                                                     QWidget* parent)
    : QWidget(parent), service_(std::move(service)), runtimes_(std::move(runtimes)), selection_(storedEnvRuntime()) {
    setObjectName(QStringLiteral("ServiceEnvironmentSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(detailHeading(QStringLiteral("Environment Variables"), this));
    header->addStretch();
    if (showsRuntimePicker()) {
        picker_ = new EnvRuntimePicker(runtimes_, selection_, this);
        connect(picker_, &EnvRuntimePicker::selectionChanged, this, [this](SiteEnvDialect dialect) {
            selection_ = dialect;
            redraw();
        });
        header->addWidget(picker_);
    }
    copy_ = new QToolButton(this);
    copy_->setAutoRaise(true);
    copy_->setFixedSize(20, 20);
    copy_->setIcon(
        QIcon(platform::ui::symbolPixmap(QStringLiteral("doc.on.doc"), 14, palette().color(QPalette::WindowText), 2)));
    copy_->setToolTip(QStringLiteral("Copy environment variables"));
    // The snippet is worked out at the click, so the copy follows the runtime selected at that
    // moment.
    connect(copy_, &QToolButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(snippet().value_or(QString()));
    });
    header->addWidget(copy_);
    column->addLayout(header);
    body_ = new QVBoxLayout;
    body_->setSpacing(8);
    column->addLayout(body_);
    redraw();
}

// Counts different snippets and not runtimes: a choice is offered only if it would change what is
// shown. A missing snippet counts as a value of its own, so two runtimes with equal lines and a
// third without a driver give two distinct results and a picker. If none has a driver there is one
// result and no picker.
bool ServiceEnvironmentSection::showsRuntimePicker() const {
    QList<std::optional<QString>> distinct;
    for (SiteEnvDialect runtime : runtimes_) {
        const std::optional<QString> text = service_.envSnippet(runtime);
        if (!distinct.contains(text)) distinct << text;
    }
    return distinct.size() > 1;
}

// Without a picker the stored choice is ignored, since the user would have no way to change it
// here. With one, a stored runtime that is not among those offered falls back to quandor.
SiteEnvDialect ServiceEnvironmentSection::effectiveRuntime() const {
    if (!showsRuntimePicker()) return SiteEnvDialect::quandor;
    return runtimes_.contains(selection_) ? selection_ : SiteEnvDialect::quandor;
}

std::optional<QString> ServiceEnvironmentSection::snippet() const { return service_.envSnippet(effectiveRuntime()); }

QString ServiceEnvironmentSection::noDriverText() const { return noDriver_ ? noDriver_->text() : QString(); }

QString ServiceEnvironmentSection::hintText() const { return hint_ ? hint_->text() : QString(); }

void ServiceEnvironmentSection::redraw() {
    // Items taken from a layout belong to the caller and do not delete their widgets, so both are
    // deleted. The picker sits in the header, outside this body, so the signal that leads here
    // never has its sender deleted.
    while (QLayoutItem* item = body_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointers now dangle and must be cleared: a redraw sets only some of them again, and
    // the accessors take null to mean not shown.
    code_ = nullptr;
    noDriver_ = nullptr;
    hint_ = nullptr;
    const SiteEnvDialect runtime = effectiveRuntime();
    const std::optional<QString> text = snippet();
    copy_->setEnabled(text.has_value());
    if (text) {
        // Passwords stay off the screen; the copy button takes the lines as they are.
        code_ = new CodeBlock(maskedEnvSecrets(*text), 90, this);
        body_->addWidget(code_);
    } else {
        noDriver_ = platform::ui::secondaryLabel(
            QStringLiteral("Quandor for ") + runtimeName(runtime) + QStringLiteral(" has no driver for this service."),
            this);
        body_->addWidget(noDriver_);
    }
    QString hint;
    if (text && runtime == SiteEnvDialect::quandorRust) {
        if (const auto feature = rustFeatureName(service_.type))
            hint = QStringLiteral("The app's Cargo.toml needs the <code>%1</code> feature of quandor-rust.")
                       .arg(feature->toHtmlEscaped());
    }
    // The driver name fills both %1 places: a name of mysql gives mysql.Driver and a path ending
    // in /db/mysql. The names are escaped because the label renders rich text.
    if (text && runtime == SiteEnvDialect::quandorGo) {
        if (const auto driver = goDriverName(service_.type))
            hint =
                QStringLiteral("The app's bootstrap/app.go needs <code>%1.Driver</code> from %2/db/%1 in its Drivers.")
                    .arg(driver->toHtmlEscaped(), quandorGoModulePath().toHtmlEscaped());
    }
    if (!hint.isEmpty()) {
        hint_ = new QLabel(hint, this);
        hint_->setTextFormat(Qt::RichText);
        hint_->setWordWrap(true);
        hint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        hint_->setForegroundRole(QPalette::PlaceholderText);
        QFont caption = hint_->font();
        caption.setPixelSize(11);
        hint_->setFont(caption);
        body_->addWidget(hint_);
    }
}

// The service must not be null, as its logs are read at once. Each change signal carries log text
// that is cut to its last pieces again, and the connection ends with the section.
ServiceLogsSection::ServiceLogsSection(Service* service, const QString& label, QWidget* parent)
    : QWidget(parent), service_(service) {
    setObjectName(QStringLiteral("ServiceLogsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(detailHeading(QStringLiteral("Logs"), this));
    header->addStretch();
    auto* name = new QLabel(label, this);
    name->setFont(monospacedFont(11));
    name->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(name);
    column->addLayout(header);
    code_ = new CodeBlock(lastLogLines(service->logs()), 132, this);
    column->addWidget(code_);
    connect(service, &Service::logsChanged, this, [this](const QString& logs) { code_->setText(lastLogLines(logs)); });
}

}  // namespace plix
