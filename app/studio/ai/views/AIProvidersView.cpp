/*
 * Draws the AI providers page from its view model and throws the whole content away and builds it
 * anew on each change. What must outlast a rebuild, such as the search text, the open state of the
 * other providers and the row last drawn open, is therefore kept in the view and not in widgets.
 * Clicks go to the view model, whose changed signal leads back to rebuild(); the search field and
 * the button for the other providers change the view's own state and rebuild directly. Animation
 * flags are raised just around the call that causes the rebuild, so other rebuilds draw without
 * movement.
 */
#include "app/studio/ai/views/AIProvidersView.h"

#include <QApplication>
#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/sites/previews/SiteBadges.h"
#include "app/studio/ai/views/ProviderRowPieces.h"
#include "platform/ui/Symbols.h"

namespace plix::ai {

namespace {

const ProviderPageLook look{true, {}, {}};

// The ease-in-out time a row and the other providers open and close in.
constexpr int animationMs = 120;

// Read from the palette at each call, so labels made by a later rebuild follow a changed palette.
QColor tertiary() {
    QColor color = QApplication::palette().color(QPalette::WindowText);
    color.setAlphaF(0.45f);
    return color;
}

QLabel* text(const QString& value, int pointSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

QLabel* tertiaryText(const QString& value, int pointSize, QFont::Weight weight, QWidget* parent) {
    QLabel* label = text(value, pointSize, weight, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tertiary());
    label->setPalette(palette);
    return label;
}

QString modelCount(qsizetype n) {
    return QString::number(n) + QStringLiteral(" model") + (n == 1 ? QString() : QStringLiteral("s"));
}

// Compares by the locale's rules and ignores case, so "Abc" and "abc" count as equal and neither
// comes before the other. Callers use a stable sort to keep such names in a steady order. The
// collator is made once per thread, as the sorts call this many times.
bool namedBefore(const QString& a, const QString& b) {
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

// The name serves as object name and as the style's selector, which keeps the background off the
// child widgets. It goes into the selector unescaped, so it must be a plain identifier such as
// "searchBox". fill is the opacity of the text colour: 0.03 gives a faint tint that suits light
// and dark palettes.
QFrame* roundedBox(const QString& name, double fill, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    const QColor primary = QApplication::palette().color(QPalette::WindowText);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(%2,%3,%4,%5); border-radius: 8px; }")
                             .arg(name)
                             .arg(primary.red())
                             .arg(primary.green())
                             .arg(primary.blue())
                             .arg(fill));
    return frame;
}

struct RowFrame {
    QFrame* row;
    QVBoxLayout* layout;
    QHBoxLayout* header;  // the names, then room for the row's button
};

// A row's box with 10 pt margins and its header of the name over the line under it.
RowFrame rowFrame(const QString& name, const QString& id, double fill, int spacing, const QString& title,
                  const QString& line) {
    QFrame* row = roundedBox(name, fill, nullptr);
    row->setAccessibleName(id);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(spacing);
    // The header is not yet part of the row's layout. The caller puts its button in, then adds the
    // header, and only then adds what belongs below it; a header that is never added would not be
    // laid out.
    auto* header = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(text(title, 13, QFont::Medium, row));
    names->addWidget(secondaryLabel(line, look, 11, row));
    header->addLayout(names, 1);
    return {row, layout, header};
}

bool isFeatured(const QString& id) {
    const auto& table = featuredProviders();
    return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == id; });
}

}  // namespace

AIProvidersView::AIProvidersView(std::unique_ptr<OnboardingAIProvidersViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // A rebuild replaces the widget that has the focus, so it runs inside keepingFocus.
    connect(viewModel_.get(), &OnboardingAIProvidersViewModel::changed, this,
            [this] { keepingFocus(this, [this] { rebuild(); }); });
    // Changed answers only refresh the save buttons. The input widgets stay in place, with their
    // cursor and selection.
    connect(viewModel_.get(), &OnboardingAIProvidersViewModel::answersChanged, this,
            [this] { refreshSaveButtons(this, *viewModel_); });
    // Draws the view model's present state at once; start() comes only when the view is shown.
    rebuild();
}

AIProvidersView::~AIProvidersView() = default;

// Work in the view model is tied to visibility: start() on each show, stop() on each hide. Both
// can come many times in the view's life, since Qt also sends these events when the window system
// hides and restores a window.
void AIProvidersView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    viewModel_->start();
}

void AIProvidersView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    viewModel_->stop();
}

// Falls back to the id for a provider without an entry in providerModels(), so a row still has a
// title.
QString AIProvidersView::displayName(const QString& id) const {
    const auto entry = viewModel_->providerModels().constFind(id);
    return entry == viewModel_->providerModels().cend() ? id : entry->name;
}

QStringList AIProvidersView::connectedList() const {
    QStringList ids = viewModel_->connected().values();
    std::sort(ids.begin(), ids.end());  // a fixed start, so equal names keep one order
    // Sorts by the name shown, not by id. If "b" and "a" are both named "X", the sort above puts
    // "a" first and this stable one leaves it there, so rows don't swap places between rebuilds.
    std::stable_sort(ids.begin(), ids.end(), [this](const QString& a, const QString& b) {
        return namedBefore(displayName(a), displayName(b));
    });
    return ids;
}

// Keeps the view model's order and leaves out connected providers, which have their rows in the
// section above.
QList<OpenCodeProvider> AIProvidersView::availableList() const {
    QList<OpenCodeProvider> list;
    for (const OpenCodeProvider& provider : viewModel_->providers())
        if (!viewModel_->connected().contains(provider.id)) list.append(provider);
    return list;
}

// Gives every match, not just the first otherRowCap, because footerText() needs the full count.
// The search ignores outer spaces and case and looks in name and id: " Abc " becomes "abc" and
// finds "My ABC". A blank search keeps all rows.
QList<OtherProviderRow> AIProvidersView::otherProviders() const {
    const QString needle = search_.trimmed().toLower();
    QList<OtherProviderRow> rows;
    const auto& models = viewModel_->providerModels();
    for (auto entry = models.cbegin(); entry != models.cend(); ++entry) {
        const QString& id = entry.key();
        // Connected and featured providers are left out whatever the search says, so a search for
        // one of them can come back empty.
        if (viewModel_->connected().contains(id) || isFeatured(id)) continue;
        if (!needle.isEmpty() && !entry->name.toLower().contains(needle) && !id.toLower().contains(needle)) continue;
        rows.append({id, entry->name, modelCount(entry->models.size())});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const OtherProviderRow& a, const OtherProviderRow& b) { return namedBefore(a.name, b.name); });
    return rows;
}

// An empty result means that no footer is drawn, which is the case from 1 up to otherRowCap
// matches. The number 40 is written out in the text while the test uses otherRowCap, so the two
// must be changed together.
QString AIProvidersView::footerText() const {
    const qsizetype n = otherProviders().size();
    if (n == 0 && search_.isEmpty()) return QStringLiteral("No additional providers available.");
    if (n == 0) return QStringLiteral("No providers match “") + search_ + QStringLiteral("”.");
    if (n > otherRowCap)
        return QStringLiteral("Showing 40 of ") + QString::number(n) +
               QStringLiteral(" — refine your search to narrow it down.");
    return {};
}

// value() gives an empty entry for an unknown id, so such a row reads "Connected" instead of a
// count and has no model list.
QWidget* AIProvidersView::connectedRow(const QString& id) {
    const QStringList models = viewModel_->providerModels().value(id).models;
    const bool cli = claudeCodeProviderIds.contains(id);
    auto [row, layout, header] = rowFrame(QStringLiteral("connectedRow"), id, 0.03, 5, displayName(id),
                                          models.isEmpty() ? QStringLiteral("Connected") : modelCount(models.size()));
    // Claude Code providers get no button; the note below the header sends the user to the CLI
    // instead.
    if (!cli) {
        // Only the row being saved shows as busy. Its button is also disabled, so a second click
        // can't ask for the same disconnect again.
        const bool saving = viewModel_->savingProvider() == id;
        QPushButton* disconnect = busyButton(QStringLiteral("Disconnect"), saving, look, row);
        disconnect->setObjectName(QStringLiteral("disconnect:") + id);
        disconnect->setEnabled(!saving);
        connect(disconnect, &QPushButton::clicked, this, [this, id] { viewModel_->disconnect(id); });
        header->addWidget(disconnect);
    }
    layout->addLayout(header);
    if (cli)
        layout->addWidget(secondaryLabel(
            QStringLiteral("Uses your installed Claude Code CLI with the account you signed in with there, either a "
                           "Claude subscription or an API key. To change or disconnect it, use the Claude Code CLI."),
            look, 11, row));
    if (!models.isEmpty()) {
        // The label is cut off by its maximum height, so the tooltip carries the full list. With a
        // line spacing of 14 the height is at most 30.
        QLabel* list = tertiaryText(models.join(QStringLiteral(", ")), 11, QFont::Normal, row);
        list->setObjectName(QStringLiteral("models"));
        list->setWordWrap(true);
        list->setMaximumHeight(list->fontMetrics().lineSpacing() * 2 + 2);  // at most two lines
        list->setToolTip(models.join(QStringLiteral(", ")));
        layout->addWidget(list);
    }
    return row;
}

// Serves both the available and the other providers. The row is drawn from the view model's
// expandedProvider(); the view's own record of the last drawing only decides about animation.
QWidget* AIProvidersView::providerRow(const QString& id, const QString& name, const QString& description) {
    const bool expanded = viewModel_->expandedProvider() == id;
    auto [row, layout, header] =
        rowFrame(QStringLiteral("providerRow"), id, expanded ? 0.06 : 0.03, 0, name, description);
    QPushButton* toggle = busyButton(expanded ? QStringLiteral("Cancel") : QStringLiteral("Connect"), false, look, row);
    toggle->setObjectName(QStringLiteral("toggle:") + id);
    // The flag counts for rebuilds that run inside toggleExpanded() and is lowered right after. A
    // change that arrives later redraws the row without animation.
    connect(toggle, &QPushButton::clicked, this, [this, id] {
        animateToggle_ = true;
        viewModel_->toggleExpanded(id);
        animateToggle_ = false;
    });
    header->addWidget(toggle);
    layout->addLayout(header);
    // The 10 points between header and panel open and close with it.
    auto frame = [&] {
        return openingFrame(QStringLiteral("panelFrame:") + id, connectPanel(*viewModel_, id, look, row), 10, row);
    };
    // shownExpanded_ still holds the row that the previous rebuild drew open. If A was open and
    // the user connects B, B is expanded but was not open, so it slides open; A was open but is no
    // longer expanded, so it slides shut.
    const bool wasOpen = shownExpanded_ == id;
    if (expanded) {
        QWidget* panel = frame();
        layout->addWidget(panel);
        if (animateToggle_ && !wasOpen) animateOpening(panel, true, animationMs);
        // Noted here and not yet in shownExpanded_, which the rows still to be drawn compare
        // themselves with.
        openedNow_ = id;
    } else if (animateToggle_ && wasOpen) {
        // The panel that closes is drawn once more, shrinking away.
        QWidget* panel = frame();
        layout->addWidget(panel);
        animateOpening(panel, false, animationMs);
    }
    return row;
}

void AIProvidersView::rebuild() {
    // A rebuild often starts in a click of a button of the old content: that goes once the click is over.
    if (content_) retire(column_, content_);
    // Cleared for this pass: if the expanded provider has no row now, for instance because the
    // search hides it, none counts as open afterwards. When its row comes back it is treated as
    // newly opened.
    openedNow_.reset();
    content_ = new QWidget(this);
    auto* page = new QVBoxLayout(content_);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(14);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(text(QStringLiteral("AI Providers"), 13, QFont::Normal, content_));
    heading->addWidget(
        secondaryLabel(QStringLiteral("Connect a provider to use Plix's AI features. Each provider adds its models."),
                       look, 11, content_));
    page->addLayout(heading);

    switch (viewModel_->state()) {
    case OnboardingAIProvidersViewModel::ConnectionState::connecting: {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        row->addWidget(smallSpinner(look, content_));
        row->addWidget(secondaryLabel(QStringLiteral("Connecting to Plix's AI engine…"), look, 12, content_), 1);
        page->addLayout(row);
        break;
    }
    case OnboardingAIProvidersViewModel::ConnectionState::unreachable: {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(secondaryLabel(QStringLiteral("Couldn't reach Plix's AI engine."), look, 12, content_));
        QPushButton* retry = busyButton(QStringLiteral("Retry"), false, look, content_);
        retry->setObjectName(QStringLiteral("retry"));
        connect(retry, &QPushButton::clicked, this, [this] { viewModel_->retry(); });
        row->addWidget(retry);
        row->addStretch();
        page->addLayout(row);
        break;
    }
    case OnboardingAIProvidersViewModel::ConnectionState::ready: {
        // With nothing connected the section is left out along with its heading.
        if (const QStringList connected = connectedList(); !connected.isEmpty()) {
            auto* section = new QWidget(content_);
            section->setObjectName(QStringLiteral("connectedSection"));
            auto* layout = new QVBoxLayout(section);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            layout->addWidget(tertiaryText(QStringLiteral("Connected"), 10, QFont::DemiBold, section));
            for (const QString& id : connected) layout->addWidget(connectedRow(id));
            page->addWidget(section);
        }
        auto* section = new QWidget(content_);
        section->setObjectName(QStringLiteral("availableSection"));
        auto* layout = new QVBoxLayout(section);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(tertiaryText(QStringLiteral("Available"), 10, QFont::DemiBold, section));
        for (const OpenCodeProvider& provider : availableList())
            layout->addWidget(providerRow(provider.id, provider.name, provider.description));
        auto* more = new QPushButton(
            showMore_ ? QStringLiteral("Hide other providers") : QStringLiteral("Show all providers"), section);
        more->setObjectName(QStringLiteral("showMore"));
        more->setFlat(true);
        // The pixmap is drawn for the pixel ratio at this moment, so it stays sharp on scaled
        // screens.
        more->setIcon(QIcon(
            platform::ui::symbolPixmap(showMore_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 10,
                                       QApplication::palette().color(QPalette::PlaceholderText), devicePixelRatioF())));
        QFont moreFont = more->font();
        moreFont.setPointSize(12);
        moreFont.setWeight(QFont::Medium);
        more->setFont(moreFont);
        more->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; padding: 2px 0 0 0; }"));
        // showMore_ belongs to the view and not to the view model, so no signal follows and the
        // rebuild is called here. animateMore_ must be up during it and down after it, or later
        // rebuilds would play the movement again.
        connect(more, &QPushButton::clicked, this, [this] {
            showMore_ = !showMore_;
            animateMore_ = true;
            rebuild();
            animateMore_ = false;
        });
        layout->addWidget(more, 0, Qt::AlignLeft);
        // The other providers open and close animated when the button flips them; a closing block is drawn once
        // more, shrinking away.
        if (showMore_ || animateMore_) {
            auto* others = new QWidget;
            auto* block = new QVBoxLayout(others);
            block->setContentsMargins(0, 0, 0, 0);
            block->setSpacing(6);
            QWidget* frame = openingFrame(QStringLiteral("otherProviders"), others, 0, section);
            layout->addWidget(frame);
            // On closing, showMore_ is already false and animateMore_ alone brings the block here,
            // to run backwards. The next ordinary rebuild finds both false and leaves the block
            // out.
            if (animateMore_) animateOpening(frame, showMore_, animationMs);
            QFrame* searchBox = roundedBox(QStringLiteral("searchBox"), 0.05, others);
            auto* searchRow = new QHBoxLayout(searchBox);
            searchRow->setContentsMargins(8, 6, 8, 6);
            searchRow->setSpacing(6);
            auto* glass = new QLabel(searchBox);
            glass->setPixmap(platform::ui::symbolPixmap(QStringLiteral("magnifyingglass"), 11,
                                                        QApplication::palette().color(QPalette::PlaceholderText),
                                                        devicePixelRatioF()));
            searchRow->addWidget(glass);
            // Each rebuild makes a new field, so the text typed so far comes from search_. That is
            // kept untrimmed; otherwise a space typed between two words would vanish at once.
            auto* field = new QLineEdit(search_, searchBox);
            field->setObjectName(QStringLiteral("search"));
            field->setPlaceholderText(QStringLiteral("Search providers"));
            field->setFrame(false);
            field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
            // textEdited reports only the user's typing, not text set by code. search_ must be
            // stored before the rebuild, which reads it for the field, the rows and the footer.
            // The field is replaced at every keystroke, so without keepingFocus typing would stop
            // after one letter.
            connect(field, &QLineEdit::textEdited, this, [this](const QString& value) {
                search_ = value;
                keepingFocus(this, [this] { rebuild(); });
            });
            searchRow->addWidget(field, 1);
            block->addWidget(searchBox);
            // Holds all matches; the loop draws the first otherRowCap of them. With a cap of 40
            // and 57 matches, 40 rows appear and the footer says "Showing 40 of 57".
            const QList<OtherProviderRow> rows = otherProviders();
            for (const OtherProviderRow& other : rows.mid(0, otherRowCap))
                block->addWidget(providerRow(other.id, other.name, other.description));
            if (const QString footer = footerText(); !footer.isEmpty()) {
                // The hint under a full list is smaller and fainter than the message that stands
                // in place of rows.
                QLabel* line = rows.size() > otherRowCap ? tertiaryText(footer, 11, QFont::Normal, others)
                                                         : secondaryLabel(footer, look, 12, others);
                line->setObjectName(QStringLiteral("footer"));
                block->addWidget(line);
            }
        }
        page->addWidget(section);
        break;
    }
    }
    // Outside the switch, so an error shows below the content in each connection state.
    if (const auto& error = viewModel_->errorMessage()) {
        auto* line = text(*error, 12, QFont::Normal, content_);
        line->setObjectName(QStringLiteral("error"));
        line->setWordWrap(true);
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        line->setPalette(palette);
        page->addWidget(line);
    }
    // Set only after all rows are built, because each of them compared itself with the previous
    // value. From here on it describes the content now on screen, for the next rebuild.
    shownExpanded_ = openedNow_;
    column_->addWidget(content_);
    // Content made while the view is already on screen starts hidden, so it is shown explicitly.
    content_->show();
}

}  // namespace plix::ai
