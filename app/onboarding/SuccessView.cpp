/*
 * Builds the closing page of the onboarding and the sentence it shows. Free functions turn plain
 * flags and paths into text with inline code in backquotes, and a local helper turns that text
 * into HTML for the label. The view reads the current state of both runtimes and the ports each
 * time it refreshes: once at the end of construction and again whenever either runtime reports an
 * installation change. It keeps references to the runtimes, so both must outlive it.
 */
#include "app/onboarding/SuccessView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/base/Paths.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/php/GoRuntime.h"
#include "app/php/RustRuntime.h"
#include "app/services/OwnPorts.h"
#include "app/settings/SettingsPageComponents.h"

namespace plix {

// The early return also covers an empty list, on which last() must not be called. With three
// items, the first two become "a, b" and the last is added as " and c"; with two, the joined part
// is just "a", so no comma appears.
QString joinWithAnd(const QStringList& items) {
    if (items.size() < 2) return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// Each name carries its own pair of backquotes, which summaryHtml later relies on to find the code
// spans. With Rust only and the commands offered, the order is plix, php, composer, quandor,
// cargo.
QStringList successToolList(bool rustInstalled, bool goInstalled, bool plixCommands) {
    QStringList tools{QStringLiteral("`php`"), QStringLiteral("`composer`"), QStringLiteral("`quandor`")};
    if (plixCommands) tools.prepend(QStringLiteral("`plix`"));
    if (rustInstalled) tools << QStringLiteral("`cargo`");
    if (goInstalled) tools << QStringLiteral("`go`");
    return tools;
}

QStringList successLanguageList(bool rustInstalled, bool goInstalled) {
    QStringList languages{QStringLiteral("PHP")};
    if (rustInstalled) languages << QStringLiteral("Rust");
    if (goInstalled) languages << QStringLiteral("Go");
    return languages;
}

QString successSummary(bool rustInstalled, bool goInstalled, const QString& sitesPath, const QString& homePath,
                       bool plixCommands) {
    QString folder = sitesPath;
    // An empty home path has to be ruled out first: every string starts with the empty one, and
    // replacing it would put "~" between all the characters. With home /home/ann, /home/ann/Plix
    // is shown as ~/Plix.
    if (!homePath.isEmpty() && folder.startsWith(homePath)) folder.replace(homePath, QStringLiteral("~"));
    return QStringLiteral("You can now access Plix from its icon in the system tray and use ") +
           joinWithAnd(successToolList(rustInstalled, goInstalled, plixCommands)) +
           QStringLiteral(" in your Terminal.\n\nAll ") + joinWithAnd(successLanguageList(rustInstalled, goInstalled)) +
           QStringLiteral(" projects placed in ") + folder +
           QStringLiteral(" will be automatically available in your browser via `<directory-name>.test`.");
}

namespace {

// Backquoted spans as code, the rest as escaped text; the blank line kept.
QString summaryHtml(const QString& summary) {
    QString html;
    const QStringList parts = summary.split(QLatin1Char('`'));
    for (int i = 0; i < parts.size(); ++i) {
        // Escaping comes before any tag is added; otherwise `<directory-name>` would be read as a
        // tag and vanish from the page.
        const QString escaped = parts[i].toHtmlEscaped();
        // Splitting keeps empty parts, so odd indexes are what stood between two backquotes, even
        // when the text begins with one.
        html += i % 2 ? QStringLiteral("<code>") + escaped + QStringLiteral("</code>") : escaped;
    }
    return html.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
}

}  // namespace

SuccessView::SuccessView(RustRuntime& rust, GoRuntime& go, plix::RequiredFunction<void()> openApplications,
                         QWidget* parent)
    : QWidget(parent), rust_(rust), go_(go) {
    setObjectName(QStringLiteral("SuccessView"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(onboardingTitle(QStringLiteral("Let's Go!"), this));
    column->addSpacing(20);
    summary_ = onboardingBodyText(QString(), 18, this);
    summary_->setTextFormat(Qt::RichText);
    addCentredText(column, summary_, 600);
    column->addSpacing(12);
    // What keeps the summary's promise from holding on this computer (another account's web server, a resolver
    // that cannot send .test to Plix), said before the user finds the sites unreachable.
    addCentredText(column, setupWarningsLabel(this), 600);
    column->addSpacing(12);
    start_ = onboardingButton(QStringLiteral("Let's get started"), QStringLiteral("arrow.right.circle.fill"), this);
    start_->setObjectName(QStringLiteral("LetsGetStarted"));
    start_->setFixedWidth(300);
    column->addWidget(start_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(start_, &QPushButton::clicked, this, [this, openApplications = std::move(openApplications)] {
        // Picked before the callback runs, since the window it opens may become the active one and
        // would then be closed instead. The QPointer turns null if the callback destroys the
        // window.
        QPointer<QWidget> key = QApplication::activeWindow() ? QApplication::activeWindow() : window();
        openApplications();
        if (key) key->close();
    });
    connect(&rust_, &RustRuntime::installationChanged, this, &SuccessView::refresh);
    connect(&go_, &GoRuntime::installationChanged, this, &SuccessView::refresh);
    refresh();
}

void SuccessView::refresh() {
    const bool rust = rust_.installation().kind == RustRuntime::Installation::Kind::installed;
    const bool go = go_.installation().kind == GoRuntime::Installation::Kind::installed;
    // With no port of its own for the internal API, the `plix` commands cannot reach Plix: they are not offered.
    bool plixCommands = true;
    // An API port that moved to another number still has a value in now, so the commands stay on
    // offer.
    for (const MovedPort& held : usualPortsOfOtherAccounts())
        if (held.usual == UsualPorts{}.api && !held.now) plixCommands = false;
    summary_->setText(summaryHtml(successSummary(rust, go, Paths::sitesPath(), QDir::homePath(), plixCommands)));
}

}  // namespace plix
