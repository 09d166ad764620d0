/*
 * Paints the illustrations of the What's New pages, the animated ones as functions of a clock in
 * seconds. Small state functions turn the time into a text, a caret or a step, the paint functions
 * lay that out inside a rectangle, and the widgets at the end supply their own rectangle and the
 * shared illustration clock. Since no animation state is kept between frames, a late or skipped
 * repaint still shows the right moment. The prompt, cloud and services pictures repeat, the
 * terminal plays once from its start and then stands still, and the providers picture takes no
 * time at all.
 */
#include "app/onboarding/whatsnew/pages/WhatsNewMocks.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/onboarding/pieces/OnboardingStyle.h"
#include "platform/ui/Symbols.h"

namespace plix {

using namespace mockDrawing;

namespace {

// t modulo m, never negative.
double positiveModulo(double t, double m) {
    // fmod keeps the sign of t: for t = -1 and m = 3 it gives -1, which the next line lifts to 2.
    const double r = std::fmod(t, m);
    return r < 0 ? r + m : r;
}

// Rounds down, where a plain cast would round towards zero: -0.5 becomes -1, not 0.
long floorLong(double x) { return long(std::floor(x)); }

// Half a second on, half a second off: 0.3 gives step 0 and is on, 0.7 gives step 1 and is off.
bool blinkOn(double seconds) { return floorLong(2 * seconds) % 2 == 0; }

// The floating panel: white, rounded 12, a soft shadow below; the painter is left clipped to it.
void paintFloatingPanel(QPainter& painter, const QRectF& panel) {
    // The shadow lies outside the panel, so it has to be painted before the clip is set.
    paintSoftShadow(painter, panel, 12, 6, 1.5, 0.03);
    fillRounded(painter, panel, 12, Qt::white);
    QPainterPath clip;
    clip.addRoundedRect(panel, 12, 12);
    // Intersecting keeps a clip the caller has already set. The new clip stays on the painter, so
    // a caller that shares its painter must save before and restore after.
    painter.setClipPath(clip, Qt::IntersectClip);
}

void paintDivider(QPainter& painter, qreal left, qreal right, qreal y) {
    painter.fillRect(QRectF(left, y, right - left, 1), onboardingInk(0.1 * 0.5));
}

void drawSymbol(QPainter& painter, const QString& name, QPointF topLeft, int size, const QColor& color) {
    // Rendered at the device's pixel ratio, so that the symbol stays sharp on a scaled display.
    const QPixmap symbol = platform::ui::symbolPixmap(name, size, color, painter.device()->devicePixelRatioF());
    painter.drawPixmap(topLeft, symbol);
}

qreal lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

// A text on one line, cut with an ellipsis to the width.
void drawLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, alignment, QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
}

// The title bar of the window mocks: the three dots at the leading edge and the title centred.
void paintTitleBar(QPainter& painter, const QRectF& bar, const QString& title, const QColor& titleColor,
                   const QColor& background) {
    painter.fillRect(bar, background);
    paintWindowControlDots(painter, bar.left() + 10, bar.center().y(), 8);
    // Inset by 70 on both sides, not just beside the dots, so that the title stays centred in the
    // whole bar.
    drawLine(painter, bar.adjusted(70, 0, -70, 0), title, uiFont(10, QFont::Medium), onboardingInk(0.55, titleColor),
             Qt::AlignCenter);
}

// The "rays" symbol: eight short strokes around a centre.
void paintRays(QPainter& painter, QPointF centre, qreal radius, double degrees, const QColor& color) {
    painter.save();
    painter.translate(centre);
    painter.rotate(degrees);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Each pass draws the same upward stroke, from 0.45 of the radius out to the full radius, and
    // then turns the painter by 45 degrees; eight passes complete the circle.
    for (int i = 0; i < 8; ++i) {
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius));
        painter.rotate(45);
    }
    painter.restore();
}

const std::array<const char*, 3> databaseEngines{"SQLite", "MySQL", "PostgreSQL"};
const QString spinnerFrames = QStringLiteral("\u280b\u2819\u2839\u2838\u283c\u2834\u2826\u2827\u2807\u280f");

// Seconds per typed letter, for the finished phrase, per deleted letter and for the empty pause. A
// phrase of 10 letters takes 0.7 + 1.8 + 0.25 + 1.2 = 3.95 s.
constexpr double typingSpeed = 0.07, holdSeconds = 1.8, deleteSpeed = 0.025, pauseSeconds = 1.2;
// Seconds per letter of the command, before its first letter, after its last one, and for each
// workspace step.
constexpr double commandSpeed = 0.09, commandDelay = 0.9, commandStand = 0.4, stepSeconds = 0.55;

}  // namespace

double typingCycleSeconds() {
    // Summed once, on first use. The terms must match the four phases that typingPlaceholderAt
    // walks through, or the text would jump where the cycle starts again.
    static const double cycle = [] {
        double total = 0;
        for (const QString& phrase : typingPhrases)
            total += phrase.size() * (typingSpeed + deleteSpeed) + holdSeconds + pauseSeconds;
        return total;
    }();
    return cycle;
}

TypingPlaceholderState typingPlaceholderAt(double clock) {
    // b is the time left inside the cycle. Each phase either contains it and returns, or takes its
    // own length off and passes the rest on. For a first phrase of 10 letters, b = 0.5 shows 7
    // letters; b = 2.61 is past typing (0.7) and holding (1.8), and the remaining 0.11 has deleted
    // 4 letters, leaving 6.
    double b = positiveModulo(clock, typingCycleSeconds());
    for (const QString& phrase : typingPhrases) {
        const qsizetype n = phrase.size();
        if (b < n * typingSpeed) return {phrase.left(std::min<qsizetype>(n, floorLong(b / typingSpeed))), true};
        b -= n * typingSpeed;
        // The blink is timed from the start of the hold, so the caret begins switched on; during
        // typing and deleting it is on without a break.
        if (b < holdSeconds) return {phrase, blinkOn(b)};
        b -= holdSeconds;
        if (b < n * deleteSpeed) return {phrase.left(std::max<qsizetype>(0, n - floorLong(b / deleteSpeed))), true};
        b -= n * deleteSpeed;
        if (b < pauseSeconds) return {QString(), blinkOn(b)};
        b -= pauseSeconds;
    }
    // Past the last pause only by rounding.
    return {QString(), true};
}

// The step is brought into 0 to 7 even for a negative clock, since % keeps the sign: -0.1 gives
// -1, then 7, then 315 degrees. A clock of 0.3 gives step 2 and 90 degrees.
double cloudSpinnerDegrees(double clock) { return 45.0 * double(((floorLong(8 * clock) % 8) + 8) % 8); }

bool cloudCursorVisible(double clock) { return blinkOn(clock); }

QString servicesDatabaseEngine(double clock) {
    // Each engine stays for 1.6 s, and the round takes 4.8 s: at 2.0 s the index is 1, MySQL. The
    // second modulo keeps the index inside the array when the clock is negative.
    return QString::fromLatin1(databaseEngines[std::size_t(((floorLong(clock / 1.6) % 3) + 3) % 3)]);
}

TerminalFrame terminalFrameAt(double elapsed) {
    // A time before the start counts as 0 and shows the empty prompt.
    const double s = std::max(0.0, elapsed);
    const double typing = terminalCommand.size() * commandSpeed;
    // The moment the command has been typed and has stood for a while. With a command of 20
    // letters, typing takes 1.8 s and run is 3.1 s: at 1.9 s 11 letters are there, from 2.7 s the
    // whole command stands, and at 4.3 s two steps are complete and the third is under way.
    const double run = typing + commandDelay + commandStand;
    TerminalFrame frame;
    if (s < commandDelay) {
        frame.cursorOn = blinkOn(s);
        return frame;
    }
    if (s < run) {
        // The minimum caps the count during the final stand, when the elapsed time would ask for
        // more letters than the command has.
        frame.command = terminalCommand.left(
            std::min<qsizetype>(terminalCommand.size(), floorLong((s - commandDelay) / commandSpeed)));
        return frame;
    }
    frame.command = terminalCommand;
    frame.cursorOn = false;
    // k is both the number of finished steps and the index of the one under way; once it reaches
    // the number of steps, nothing is under way any more.
    const long k = floorLong((s - run) / stepSeconds);
    const long steps = long(workspaceSteps.size());
    for (long i = 0; i < std::min(k, steps); ++i) frame.completed << workspaceSteps[i];
    if (k < steps) {
        // Twelve spinner frames a second, counted from run. The time difference cannot be negative
        // here, so the modulo gives a valid index.
        frame.progress = spinnerFrames.at(floorLong((s - run) * 12) % spinnerFrames.size()) + QStringLiteral(" ") +
                         workspaceSteps[k];
    } else {
        // Set only after the last step, when progress stays empty; the frame no longer changes
        // from here on.
        frame.ready = true;
    }
    return frame;
}

QString terminalReadyLine() {
    return QStringLiteral("Workspace [bubbly-goose] is ready at [https://my-site-bubbly-goose.test].");
}

void paintPromptMock(QPainter& painter, const QRectF& area, double clock) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    // Inset 20 at the top and leading edges, running 24 past the others (the card cuts it there).
    const QRectF panel(area.left() + 20, area.top() + 20, area.width() + 4, area.height() + 4);
    paintFloatingPanel(painter, panel);
    const qreal left = panel.left() + 18, width = panel.width() - 36;
    const QFont title = uiFont(17, QFont::DemiBold), body = uiFont(11);
    qreal y = panel.top() + 16;
    drawLine(painter, QRectF(left, y, width, lineHeight(title)), QStringLiteral("Let's build something amazing"), title,
             Qt::black);
    y += lineHeight(title) + 5;
    painter.setFont(body);
    painter.setPen(onboardingInk(0.45));
    const QString description =
        QStringLiteral("Describe your app idea and let an AI agent scaffold it from your selected stack.");
    // Measured first, because the number of lines depends on the font and the width; the height
    // found places everything below. The 200 only gives the measurement room.
    const QRectF descriptionBox =
        QFontMetricsF(body).boundingRect(QRectF(left, y, width, 200), Qt::TextWordWrap, description);
    painter.drawText(QRectF(left, y, width, descriptionBox.height()), Qt::TextWordWrap, description);
    y += descriptionBox.height() + 16;

    // The prompt typing itself, and its caret.
    const QFont prompt = uiFont(15);
    const TypingPlaceholderState typing = typingPlaceholderAt(clock);
    const QString text = QStringLiteral("Build an app that") + typing.suffix;
    const qreal promptHeight = std::max<qreal>(lineHeight(prompt), 16);
    // Leaves 4 free at the right, enough for the gap of 2 and the caret's width of 1.5 when the
    // text is so long that it is cut.
    const qreal textWidth = std::min(mockDrawing::textWidth(prompt, text), width - 4);
    // One unit wider than measured, so that rounding does not cut a text that fits.
    drawLine(painter, QRectF(left, y, textWidth + 1, promptHeight), text, prompt, onboardingInk(0.75));
    if (typing.caretOn)
        fillRounded(painter, QRectF(left + textWidth + 2, y + (promptHeight - 16) / 2, 1.5, 16), 0.75,
                    onboardingInk(0.65));

    // The options row at the bottom: 34 above the panel's bottom edge, a divider over it.
    const QFont chip = uiFont(11, QFont::Medium);
    const qreal rowHeight = std::max<qreal>(lineHeight(chip), 22);
    // Measured from the panel's edge, which lies 24 below the visible area, so the row ends 10
    // above the visible bottom.
    const qreal rowTop = panel.bottom() - 34 - rowHeight;
    paintDivider(painter, panel.left(), panel.right(), rowTop - 10);
    struct Chip {
        const char* symbol;
        const char* label;
        bool chevron;
    };
    // x moves along the row: symbol 10, gap 4, label, for some a gap of 4 and a chevron of 7, then
    // 14 to the next chip. After the loop it stands 14 past the last chip.
    qreal x = panel.left() + 14;
    const QColor ink = onboardingInk(0.65);
    for (const Chip& c : {Chip{"shippingbox", "No Starter Kit", true}, Chip{"cpu", "Claude Code", true},
                          Chip{"slider.horizontal.3", "Advanced", false}, Chip{"folder", "Link Existing App", false}}) {
        drawSymbol(painter, QString::fromLatin1(c.symbol), QPointF(x, rowTop + rowHeight / 2 - 5), 10, ink);
        x += 10 + 4;
        const QString label = QString::fromLatin1(c.label);
        const qreal labelWidth = mockDrawing::textWidth(chip, label);
        drawLine(painter, QRectF(x, rowTop, labelWidth + 1, rowHeight), label, chip, ink);
        x += labelWidth;
        if (c.chevron) {
            x += 4;
            drawSymbol(painter, QStringLiteral("chevron.down"), QPointF(x, rowTop + rowHeight / 2 - 3.5), 7,
                       onboardingInk(0.65 * 0.5));
            x += 7;
        }
        x += 14;
    }
    // The Build label at the trailing end, 38 in from the panel's edge.
    const QFont build = uiFont(11, QFont::DemiBold), keys = uiFont(8, QFont::DemiBold);
    const QString glyphs = QStringLiteral("\u2318\u21a9");
    const qreal buildWidth =
        10 + mockDrawing::textWidth(build, QStringLiteral("Build")) + 5 + mockDrawing::textWidth(keys, glyphs) + 1 + 10;
    const qreal buildHeight = lineHeight(build) + 10;
    // The panel runs 24 past the visible area, so 38 from its edge leaves 14 visible beside the
    // button.
    const QRectF buildBox(panel.right() - 38 - buildWidth, rowTop + (rowHeight - buildHeight) / 2, buildWidth,
                          buildHeight);
    // On a narrow card the button is left out so that it does not cover the chips. x already
    // includes the trailing gap of 14, so the test asks for more than 8 between the last chip and
    // the button.
    if (buildBox.left() > x - 6) {
        fillRounded(painter, buildBox, 7, onboardingAccent);
        drawLine(painter, QRectF(buildBox.left() + 10, buildBox.top(), buildWidth, buildHeight),
                 QStringLiteral("Build"), build, Qt::white);
        drawLine(
            painter,
            QRectF(buildBox.right() - 10 - mockDrawing::textWidth(keys, glyphs) - 1, buildBox.top(), 40, buildHeight),
            glyphs, keys, onboardingInk(0.65, Qt::white));
    }
    painter.restore();
}

void paintCloudMock(QPainter& painter, const QRectF& area, double clock) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    // Starts 20 in from the top and left and runs 16 past the right and bottom edges, where the
    // clip cuts it.
    const QRectF panel(area.left() + 20, area.top() + 20, area.width() - 20 + 16, area.height() - 20 + 16);
    paintFloatingPanel(painter, panel);
    // Header: the turning rays and the deployment's title.
    const QFont header = uiFont(12, QFont::Medium);
    const qreal headerHeight = lineHeight(header) + 22;
    paintRays(painter, QPointF(panel.left() + 14 + 6.5, panel.top() + headerHeight / 2), 6.5,
              cloudSpinnerDegrees(clock), onboardingInk(0.4));
    // Starts after the rays: 14 to the panel's edge, 13 for their diameter (twice 6.5) and a gap
    // of 9.
    drawLine(painter, QRectF(panel.left() + 14 + 13 + 9, panel.top(), panel.width() - 50, headerHeight),
             QStringLiteral("Shipping to Quandor Cloud\u2026"), header, onboardingInk(0.75));
    paintDivider(painter, panel.left(), panel.right(), panel.top() + headerHeight);
    // The log, its gutter marks and the one active line.
    struct Line {
        const char* mark;
        // Three cases: null draws the gutter mark alone, an empty string marks the line with the
        // blinking cursor, and anything else is drawn as text.
        const char* text;
        bool active;
    };
    const QFont log = monoFont(10);
    const qreal step = lineHeight(log) + 3;
    qreal y = panel.top() + headerHeight + 1 + 10;
    // The texts start behind the width of this one mark, whichever mark their line has, so that
    // they align in a column.
    const qreal markWidth = mockDrawing::textWidth(log, QStringLiteral("\u2502"));
    for (const Line& line :
         {Line{"\u250c", nullptr, false}, Line{"\u25cf", "Shipping Application to Quandor Cloud", true},
          Line{"\u2502", nullptr, false}, Line{"\u2502", "\u2713 Assets compiled", false},
          Line{"\u2502", "\u2713 Environment synced", false}, Line{"\u2502", "", false}}) {
        const QRectF row(panel.left() + 14, y, panel.width() - 28, lineHeight(log));
        // The marks lie outside Latin-1, so these strings are read as UTF-8, unlike the plain
        // labels elsewhere.
        drawLine(painter, row, QString::fromUtf8(line.mark), log, onboardingInk(line.active ? 0.7 : 0.25));
        const QRectF textBox = row.adjusted(markWidth + 8, 0, 0, 0);
        if (line.text && *line.text) {
            drawLine(painter, textBox, QString::fromUtf8(line.text), log, onboardingInk(line.active ? 0.7 : 0.4));
        } else if (line.text && cloudCursorVisible(clock)) {
            drawLine(painter, textBox, QStringLiteral("\u258c"), log, onboardingInk(0.5));
        }
        y += step;
    }
    painter.restore();
}

void paintServicesMock(QPainter& painter, const QRectF& area, double clock) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    const QRectF bar(area.left(), area.top(), area.width(), 26);
    paintTitleBar(painter, bar, QStringLiteral("your-site.test"), Qt::black, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    painter.fillRect(QRectF(area.left(), bar.bottom(), area.width(), 1), onboardingInk(0.07));
    // Starts one unit below the bar, under the hairline just drawn.
    const QRectF body(area.left(), bar.bottom() + 1, area.width(), area.bottom() - bar.bottom() - 1);
    painter.fillRect(body, QColor::fromRgbF(0.94f, 0.94f, 0.94f));
    struct Row {
        const char* label;
        QString value;
    };
    // Only the database value follows the clock; the other three rows stand still.
    const Row rows[] = {{"Database", servicesDatabaseEngine(clock)},
                        {"Queue", QStringLiteral("Redis")},
                        {"Cache", QStringLiteral("Database")},
                        {"Broadcasting", QStringLiteral("Log")}};
    const QFont label = uiFont(11), value = uiFont(10, QFont::Medium);
    const qreal chipHeight = lineHeight(value) + 8, rowHeight = std::max(lineHeight(label), chipHeight) + 12;
    // Four rows, three dividers of 1, and 3 of padding above and below. The 4 and the 3 must
    // follow the number of entries in rows.
    const QRectF list(body.left() + 12, body.top() + 12, body.width() - 24, 4 * rowHeight + 3 + 6);
    fillRounded(painter, list, 9, Qt::white);
    qreal y = list.top() + 3;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (i > 0) painter.fillRect(QRectF(list.left() + 12, y, list.width() - 24, 1), onboardingInk(0.06));
        // Rows after the first begin below their divider; y later moves on by the same extra unit,
        // so the total agrees with the height of the list.
        const QRectF row(list.left() + 12, y + (i > 0 ? 1 : 0), list.width() - 24, rowHeight);
        drawLine(painter, row, QString::fromLatin1(rows[i].label), label, onboardingInk(0.5));
        // Padding 8, text, gap 5, chevron 7, padding 8. The text box below takes the same amounts
        // off again, so a change here has to be repeated there.
        const qreal chipWidth = 8 + mockDrawing::textWidth(value, rows[i].value) + 5 + 7 + 8;
        const QRectF chip(row.right() - chipWidth, row.center().y() - chipHeight / 2, chipWidth, chipHeight);
        fillRounded(painter, chip, 6, onboardingInk(0.06));
        drawLine(painter, chip.adjusted(8, 0, -8 - 5 - 7, 0), rows[i].value, value, Qt::black);
        drawSymbol(painter, QStringLiteral("chevron.down"), QPointF(chip.right() - 8 - 7, chip.center().y() - 3.5), 7,
                   onboardingInk(0.5));
        y += rowHeight + (i > 0 ? 1 : 0);
    }
    painter.restore();
}

void paintAIProvidersMock(QPainter& painter, const QRectF& area) {
    // Drawn whole into a layer, then faded out from 55 % to 97 % of the height.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Sized in device pixels, 600 by 400 for an area of 300 by 200 at ratio 2; setting the ratio
    // on the image then lets the drawing below use logical units. The separate layer is needed
    // because the fade would otherwise also erase what the caller has painted behind the picture.
    QImage layer((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter lives in a block of its own, so that it has finished with the layer before
        // the layer is drawn.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont heading = uiFont(13, QFont::DemiBold), note = uiFont(10), available = uiFont(9, QFont::DemiBold);
        const QFont name = uiFont(12, QFont::Medium), connect = uiFont(10, QFont::Medium);
        const qreal rowHeight = 9 + lineHeight(name) + 2 + lineHeight(note) + 9;
        // Adds up the same heights and gaps that y passes through below; the two must change
        // together, or the panel ends too early or too late. The 32 added to it is the padding of
        // 16 at the top and bottom.
        const qreal content =
            lineHeight(heading) + 3 + lineHeight(note) + 10 + lineHeight(available) + 10 + 4 * rowHeight + 3 * 10;
        // Coordinates start at the layer's own corner, not at the area's; the area's position is
        // applied when the layer is drawn.
        const QRectF panel(22, 22, area.width() - 44, content + 32);
        paintFloatingPanel(p, panel);
        const qreal left = panel.left() + 16, width = panel.width() - 32;
        qreal y = panel.top() + 16;
        drawLine(p, QRectF(left, y, width, lineHeight(heading)), QStringLiteral("AI Providers"), heading, Qt::black);
        y += lineHeight(heading) + 3;
        drawLine(p, QRectF(left, y, width, lineHeight(note)),
                 QStringLiteral("Connect a provider to use Plix's AI features. Each provider adds its models."), note,
                 onboardingInk(0.45));
        y += lineHeight(note) + 10;
        drawLine(p, QRectF(left, y, width, lineHeight(available)), QStringLiteral("Available"), available,
                 onboardingInk(0.3));
        y += lineHeight(available) + 10;
        struct Provider {
            const char* name;
            const char* description;
        };
        for (const Provider& provider :
             {Provider{"Anthropic", "Claude models for agentic coding and reasoning"},
              Provider{"OpenAI", "GPT models for coding and everyday tasks"},
              Provider{"GitHub Copilot", "AI models for coding assistance via GitHub Copilot"},
              Provider{"Google", "Gemini models for fast, structured responses"}}) {
            const QRectF row(left, y, width, rowHeight);
            fillRounded(p, row, 7, onboardingInk(0.035));
            const qreal buttonWidth = 9 + mockDrawing::textWidth(connect, QStringLiteral("Connect")) + 9;
            const qreal buttonHeight = lineHeight(connect) + 8;
            const QRectF button(row.right() - 9 - buttonWidth, row.center().y() - buttonHeight / 2, buttonWidth,
                                buttonHeight);
            // The texts end 8 before the button, and longer ones are cut with an ellipsis.
            const qreal textWidth = button.left() - 8 - (row.left() + 9);
            drawLine(p, QRectF(row.left() + 9, row.top() + 9, textWidth, lineHeight(name)),
                     QString::fromLatin1(provider.name), name, Qt::black);
            drawLine(p, QRectF(row.left() + 9, row.top() + 9 + lineHeight(name) + 2, textWidth, lineHeight(note)),
                     QString::fromLatin1(provider.description), note, onboardingInk(0.35));
            fillRounded(p, button, 5, onboardingInk(0.06));
            drawLine(p, button, QStringLiteral("Connect"), connect, onboardingInk(0.7), Qt::AlignCenter);
            y += rowHeight + 10;
        }
        // paintFloatingPanel left the painter clipped to the panel, but the fade must also reach
        // the shadow outside it.
        p.setClipping(false);
        // Keeps what is already drawn, multiplied by the opacity of the mask; the mask's black
        // does not show. At 76 % of the height, midway between the two stops, half the opacity is
        // left.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(0, 0, 0, area.height());
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(0.55, Qt::black);
        mask.setColorAt(0.97, Qt::transparent);
        mask.setColorAt(1, Qt::transparent);
        p.fillRect(QRectF(QPointF(0, 0), area.size()), mask);
    }
    painter.drawImage(area.topLeft(), layer);
}

void paintTerminalMock(QPainter& painter, const QRectF& area, double elapsed) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area);
    const QRectF bar(area.left(), area.top(), area.width(), 26);
    paintTitleBar(painter, bar, QStringLiteral("my-site \u2014 zsh"), Qt::white, QColor::fromRgbF(0.16f, 0.16f, 0.18f));
    const QRectF body(area.left(), bar.bottom(), area.width(), area.bottom() - bar.bottom());
    painter.fillRect(body, QColor::fromRgbF(0.11f, 0.11f, 0.13f));
    const QColor green = QColor::fromRgbF(0.45f, 0.82f, 0.44f), cyan = QColor::fromRgbF(0.4f, 0.85f, 0.94f);
    const QColor blue = QColor::fromRgbF(0.42f, 0.63f, 0.98f), orange = QColor::fromRgbF(0.95f, 0.58f, 0.35f);
    const QColor yellow = QColor::fromRgbF(0.98f, 0.79f, 0.35f);
    const QFont font = monoFont(10);
    const QFontMetricsF metrics(font);
    const qreal left = body.left() + 12, right = body.right() - 12, step = metrics.height() + 4;
    qreal y = body.top() + 10;
    painter.setFont(font);
    // One line of coloured runs, cut at the right edge.
    auto runs = [&](std::initializer_list<std::pair<QString, QColor>> parts) {
        qreal x = left;
        for (const auto& [text, colour] : parts) {
            // A run that would begin at or beyond the right edge is dropped, together with those
            // after it.
            if (x >= right) break;
            painter.setPen(colour);
            const QString shown = metrics.elidedText(text, Qt::ElideNone, right - x);
            painter.drawText(QRectF(x, y, right - x, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(text);
        }
        // y is captured by reference, so each call moves on by one line and whatever is drawn next
        // lands below it.
        y += step;
    };
    const TerminalFrame frame = terminalFrameAt(elapsed);
    // The cursor is always the last run and is drawn transparent when off, so the list of runs is
    // the same in every frame.
    runs({{QStringLiteral("\u279c "), green},
          {QStringLiteral("my-site "), cyan},
          {QStringLiteral("git:("), blue},
          {QStringLiteral("main"), orange},
          {QStringLiteral(") "), blue},
          {QStringLiteral("\u2717 "), yellow},
          {frame.command, onboardingInk(0.88, Qt::white)},
          {QStringLiteral("\u258a"), frame.cursorOn ? onboardingInk(0.7, Qt::white) : QColor(Qt::transparent)}});
    for (const QString& done : frame.completed)
        runs({{QStringLiteral("\u2713 "), green}, {done, onboardingInk(0.65, Qt::white)}});
    // Wraps over several lines instead of being cut. y is not moved on afterwards, because
    // terminalFrameAt never gives progress and the ready line together.
    if (frame.progress) {
        painter.setPen(onboardingInk(0.55, Qt::white));
        const QRectF box(left, y, right - left, body.bottom() - y);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *frame.progress);
    }
    if (frame.ready)
        drawLine(painter, QRectF(left, y, right - left, metrics.height()), terminalReadyLine(), font, green);
    painter.restore();
}

// A repaint interval shorter than the 70 ms of a typed letter, so letters appear one at a time.
WhatsNewPromptMock::WhatsNewPromptMock(QWidget* parent) : ClockDrivenView(33, parent) {}

void WhatsNewPromptMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPromptMock(painter, rect(), illustrationClockNow());
}

// Its spinner steps every 0.125 s, its cursor every 0.5 s.
WhatsNewCloudMock::WhatsNewCloudMock(QWidget* parent) : ClockDrivenView(125, parent) {}

void WhatsNewCloudMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCloudMock(painter, rect(), illustrationClockNow());
}

// Four repaint intervals fit into the 1.6 s that a database engine stays on show.
WhatsNewServicesMock::WhatsNewServicesMock(QWidget* parent) : ClockDrivenView(400, parent) {}

void WhatsNewServicesMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintServicesMock(painter, rect(), illustrationClockNow());
}

WhatsNewAIProvidersMock::WhatsNewAIProvidersMock(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WhatsNewAIProvidersMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAIProvidersMock(painter, rect());
}

// start is a reading of the illustration clock, from which the terminal counts its time. The
// interval of 50 ms is shorter than a typed letter (90 ms) and a spinner frame (about 83 ms), so
// none is skipped.
WhatsNewTerminalMock::WhatsNewTerminalMock(double start, QWidget* parent)
    : ClockDrivenView(50, parent), start_(start) {}

void WhatsNewTerminalMock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Before the start this is negative, which terminalFrameAt treats as 0.
    paintTerminalMock(painter, rect(), illustrationClockNow() - start_);
}

}  // namespace plix
