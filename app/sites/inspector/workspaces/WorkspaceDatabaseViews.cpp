/*
 * Presents a workspace's database mode as text and as small painted widgets. The label and
 * description functions first fold the mode to one of three values, so unknown text reads as
 * shared throughout. The picker keeps no mode of its own: a click writes through the caller's
 * setter, then refresh() reads the getter again and updates the segments and the description from
 * it. The icon asks badgeSymbol() for its overlay on each paint and composes both symbols in an
 * off-screen image before drawing them on the widget.
 */
#include "app/sites/inspector/workspaces/WorkspaceDatabaseViews.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// The comparison is case-sensitive: "clone" stays "clone", while "Clone" or an empty string
// becomes "shared".
QString known(const QString& mode) {
    return mode == QLatin1String("clone") || mode == QLatin1String("empty") ? mode : QStringLiteral("shared");
}

// Takes the text colour from the widget's current palette and sets its opacity to 55 percent.
// Callers that store the result in a palette keep that colour, while the icon asks for it again on
// each paint.
QColor secondaryColor(const QWidget& widget) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

}  // namespace

const QStringList& workspaceDatabasePickerModes() {
    static const QStringList modes{QStringLiteral("shared"), QStringLiteral("clone"), QStringLiteral("empty")};
    return modes;
}

QString workspaceDatabaseModeLabel(const QString& mode) {
    const QString m = known(mode);
    if (m == QLatin1String("clone")) return QStringLiteral("Copy");
    if (m == QLatin1String("empty")) return QStringLiteral("Empty");
    return QStringLiteral("Shared");
}

QString workspaceDatabaseModeDescription(const QString& mode) {
    const QString m = known(mode);
    if (m == QLatin1String("clone"))
        return QStringLiteral(
            "A copy of the site's current database — migrations and data changes stay in the workspace.");
    if (m == QLatin1String("empty"))
        return QStringLiteral("A fresh, empty database on the same server — migrations run from scratch.");
    return QStringLiteral("Migrations and data changes in the workspace affect this site's database.");
}

// Works on the raw optional, without known(): a missing mode equals neither string and so falls
// through to the link badge, which matches the "Shared" label.
std::optional<QString> badgeSymbol(const std::optional<QString>& mode) {
    if (mode == QStringLiteral("clone")) return QStringLiteral("doc.on.doc.fill");
    if (mode == QStringLiteral("empty")) return std::nullopt;
    return QStringLiteral("link");
}

// With mode "clone", driver "sqlite" and name "/data/app.sqlite" this gives "Copy · app.sqlite".
// Without a name, or with an empty one, only "Copy" is left.
QString databaseLabel(const SiteWorkspace& workspace) {
    QString label = workspaceDatabaseModeLabel(workspace.databaseMode.value_or(QStringLiteral("shared")));
    if (workspace.databaseName && !workspace.databaseName->isEmpty()) {
        // A missing driver does not compare equal to "sqlite", so the name is then shown whole.
        const QString name = workspace.databaseDriver == QStringLiteral("sqlite")
                                 ? QFileInfo(*workspace.databaseName).fileName()
                                 : *workspace.databaseName;
        label += QStringLiteral(" · ") + name;
    }
    return label;
}

// Builds the segments and the description label, then fills in their state with refresh(). That
// call has to come last, because it uses both group_ and description_, and it already calls the
// mode getter during construction.
WorkspaceDatabasePicker::WorkspaceDatabasePicker(std::function<QString()> mode,
                                                 std::function<void(const QString&)> setMode,
                                                 std::optional<QString> projectDefault, QWidget* parent)
    : QWidget(parent),
      mode_(std::move(mode)),
      setMode_(std::move(setMode)),
      projectDefault_(std::move(projectDefault)) {
    setObjectName(QStringLiteral("WorkspaceDatabasePicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Database"), this);
    QFont caption = title->font();
    caption.setPixelSize(11);
    title->setFont(caption);
    row->addWidget(title);
    row->addSpacing(8);
    group_ = new QButtonGroup(this);
    group_->setExclusive(false);  // a stored mode outside the three selects no segment
    for (const QString& m : workspaceDatabasePickerModes()) {
        auto* button = new QPushButton(workspaceDatabaseModeLabel(m), this);
        // The object name carries the mode; refresh(), selectedSegment() and segment() identify a
        // button by it, so it must stay the untranslated mode and not the label.
        button->setObjectName(m);
        button->setCheckable(true);
        button->setFont(caption);
        button->setMinimumHeight(22);
        // By the time clicked arrives, Qt has already toggled this button, and the non-exclusive
        // group leaves the others alone. refresh() therefore sets all the checks again from the
        // stored mode: the previous segment is cleared, and a click on the selected one does not
        // leave it unchecked. setChecked() does not emit clicked, so this cannot loop.
        connect(button, &QPushButton::clicked, this, [this, m] {
            setMode_(m);
            refresh();
        });
        group_->addButton(button);
        row->addWidget(button, 1);
    }
    column->addLayout(row);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("WorkspaceDatabaseDescription"));
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    description_->setFont(caption);
    QPalette pal = description_->palette();
    pal.setColor(QPalette::WindowText, secondaryColor(*description_));
    description_->setPalette(pal);
    column->addWidget(description_);
    refresh();
}

// An empty string from the getter means that nothing is chosen. With "" chosen and a project
// default of "clone" the result is "clone"; with "empty" chosen the default is ignored.
QString WorkspaceDatabasePicker::effectiveMode() const {
    const QString chosen = mode_();
    if (!chosen.isEmpty()) return chosen;
    return projectDefault_.value_or(QStringLiteral("shared"));
}

// refresh() checks at most one button, since the object names differ, so the first checked one is
// the answer.
QString WorkspaceDatabasePicker::selectedSegment() const {
    for (QAbstractButton* button : group_->buttons())
        if (button->isChecked()) return button->objectName();
    return {};
}

QString WorkspaceDatabasePicker::descriptionText() const { return description_->text(); }

QPushButton* WorkspaceDatabasePicker::segment(const QString& mode) const {
    // The cast holds because the constructor puts only QPushButtons into the group.
    for (QAbstractButton* button : group_->buttons())
        if (button->objectName() == mode) return static_cast<QPushButton*>(button);
    return nullptr;
}

// Must be called when the caller's mode changes by another way than a click, as nothing here
// watches it. A mode such as "other" matches no object name, so no segment is checked while the
// description is the one for shared.
void WorkspaceDatabasePicker::refresh() {
    const QString effective = effectiveMode();
    for (QAbstractButton* button : group_->buttons()) button->setChecked(button->objectName() == effective);
    QString text = workspaceDatabaseModeDescription(effective);
    // The note appears only while the default is in force: a chosen mode hides it even if it
    // equals the default.
    if (mode_().isEmpty() && projectDefault_) text += QStringLiteral(" (Project default from plix.yml.)");
    description_->setText(text);
}

WorkspaceDatabaseIcon::WorkspaceDatabaseIcon(std::optional<QString> mode, QWidget* parent)
    : QWidget(parent), mode_(std::move(mode)) {
    setObjectName(QStringLiteral("WorkspaceDatabaseIcon"));
    setFixedSize(sizeHint());
}

// The badge centre lies at x = 7 + 6 = 13 and its hole has a radius of 5.5, so the drawing ends at
// 18.5, within the width of 23.
QSize WorkspaceDatabaseIcon::sizeHint() const { return {14 + 6 + 3, 20}; }

void WorkspaceDatabaseIcon::paintEvent(QPaintEvent*) {
    const QColor color = secondaryColor(*this);
    const int size = 14;
    const QPointF centre(size / 2.0, height() / 2.0);
    // The hole is cut in a separate transparent layer because erasing directly on the widget would
    // also remove the background behind the icon. The image has twice the logical size, and its
    // pixel ratio is set before the painter opens so that the coordinates below stay logical.
    QImage layer(size * 2 + 16, height() * 2, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(2);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(QPointF(0, centre.y() - size / 2.0),
                 platform::ui::symbolPixmap(QStringLiteral("cylinder"), size, color, 2));
    if (const auto badge = badgeSymbol(mode_)) {
        // The badge sits in a hole cut out of the cylinder, 6 right of and 5 below its centre.
        const QPointF at = centre + QPointF(6, 5);
        // DestinationOut erases by the alpha of what is drawn, so the brush only has to be opaque
        // and its colour does not show. The mode must return to SourceOver before the badge, which
        // would otherwise erase too.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawEllipse(at, 5.5, 5.5);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawPixmap(QPointF(at.x() - 3.5, at.y() - 3.5), platform::ui::symbolPixmap(*badge, 7, color, 2));
    }
    // The painter has to finish with the layer before the layer is drawn as an image.
    p.end();
    QPainter(this).drawImage(QPointF(0, 0), layer);
}

WorkspaceCaptionDetail::WorkspaceCaptionDetail(const QString& text, const QString& help, QWidget* parent)
    : QLabel(QStringLiteral("·  ") + text, parent) {
    setObjectName(QStringLiteral("WorkspaceCaptionDetail"));
    // Plain text keeps markup characters in the caller's text literal.
    setTextFormat(Qt::PlainText);
    setToolTip(help);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, secondaryColor(*this));
    setPalette(pal);
    QFont caption = font();
    caption.setPixelSize(11);
    setFont(caption);
}

}  // namespace plix
