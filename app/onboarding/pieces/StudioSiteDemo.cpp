/*
 * Computes an animation frame from a time and paints it. siteDemoFrame holds the script's timing
 * and yields plain values; paintSiteDemo turns them into layers through the bar, chat, page and
 * card helpers, which draw into the rectangles they are given. The widget keeps the start time and
 * the fade for a declined choice, and computes a new frame at each paint. QPainter::setOpacity
 * replaces the old value, so fading painters multiply by the opacity already set.
 * addStudioDemonstration ties the user's choice to the widget's fade.
 */
#include "app/onboarding/pieces/StudioSiteDemo.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/settings/SettingsPageComponents.h"
#include "app/onboarding/pieces/OnboardingStyle.h"

namespace plix {

using namespace mockDrawing;

namespace {

qreal lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

QColor grey(double white) { return QColor::fromRgbF(float(white), float(white), float(white)); }

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill) {
    fillRounded(painter, rect, rect.height() / 2, fill);
}

// Text at a font and colour, its left edge at x and centred on y; its width.
qreal drawTextAt(QPainter& painter, qreal x, qreal centreY, const QString& text, const QFont& font,
                 const QColor& colour) {
    painter.setFont(font);
    painter.setPen(colour);
    const qreal w = textWidth(font, text), h = lineHeight(font);
    // The box is 2 wider than the measured text so that rounding can't clip the last glyph; the
    // returned width leaves those 2 out, so callers can place the next item from it.
    painter.drawText(QRectF(x, centreY - h / 2, w + 2, h), Qt::AlignLeft | Qt::AlignVCenter, text);
    return w;
}

// The red logo square with the initial.
void paintLogoSquare(QPainter& painter, const QRectF& square) {
    fillRounded(painter, square, 3, onboardingAccent);
    painter.setFont(uiFont(7, QFont::Bold));
    painter.setPen(Qt::white);
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("P"));
}

const QString siteAddress = QStringLiteral("your-site.test");

// The pill's width is summed from its parts, 12 + 8 for the lock + 6 + the address + 12, and the
// drawing below steps through the same insets, so a gap has to be changed in both places.
void paintBrowserBar(QPainter& painter, const QRectF& bar) {
    paintWindowControlDots(painter, bar.left() + 12, bar.center().y(), 8);
    const QFont address = uiFont(11, QFont::Medium);
    const qreal lock = 8, pillWidth = 12 + lock + 6 + textWidth(address, siteAddress) + 12,
                pillHeight = lineHeight(address) + 10;
    const QRectF pill(bar.center().x() - pillWidth / 2, bar.center().y() - pillHeight / 2, pillWidth, pillHeight);
    fillCapsule(painter, pill, onboardingInk(0.05));
    // The lock: a shackle over a small body.
    const QRectF body(pill.left() + 12, pill.center().y() - 1.5, lock, 5.5);
    painter.setPen(QPen(onboardingInk(0.35), 1.3));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this is
    // the upper half of the oval.
    painter.drawArc(QRectF(body.left() + 1.5, body.top() - 4, lock - 3, 7), 0, 180 * 16);
    fillRounded(painter, body, 1.2, onboardingInk(0.35));
    drawTextAt(painter, body.right() + 6, pill.center().y(), siteAddress, address, onboardingInk(0.55));
}

// x is a running edge: an item is drawn at x, then x moves on by its width and gap. The Deploy
// button is measured back from the right edge instead, so the bar must be wide enough for both
// groups.
void paintStudioBar(QPainter& painter, const QRectF& bar) {
    const qreal y = bar.center().y();
    qreal x = bar.left() + 12;
    paintWindowControlDots(painter, x, y, 8);
    x += 3 * 8 + 2 * 5 + 8;
    paintLogoSquare(painter, QRectF(x, y - 6, 12, 12));
    x += 12 + 8;
    x += drawTextAt(painter, x, y, siteAddress, uiFont(10, QFont::Medium), onboardingInk(0.7)) + 8;
    const QFont preview = uiFont(10, QFont::DemiBold);
    const qreal previewWidth = drawTextAt(painter, x, y - 0.5, QStringLiteral("Preview"), preview, onboardingInk(0.85));
    const qreal underline = y + lineHeight(preview) / 2 + 0.5;
    painter.fillRect(QRectF(x, underline - 1.5, previewWidth, 1.5), onboardingAccent);
    x += previewWidth + 8;
    drawTextAt(painter, x, y, QStringLiteral("Code"), uiFont(10, QFont::Medium), onboardingInk(0.35));
    const QFont deploy = uiFont(9, QFont::DemiBold);
    const qreal deployWidth = textWidth(deploy, QStringLiteral("Deploy")) + 16, deployHeight = lineHeight(deploy) + 6;
    const QRectF button(bar.right() - 12 - deployWidth, y - deployHeight / 2, deployWidth, deployHeight);
    fillCapsule(painter, button, onboardingAccent);
    painter.setFont(deploy);
    painter.setPen(Qt::white);
    painter.drawText(button, Qt::AlignCenter, QStringLiteral("Deploy"));
}

// The chat panel laid out 176 wide from its left edge.
void paintChatPanel(QPainter& painter, const QRectF& panel, const SiteDemoFrame& frame) {
    painter.fillRect(panel, grey(0.945));
    painter.fillRect(QRectF(panel.right() - 1, panel.top(), 1, panel.height()), onboardingInk(0.08));
    const QFont pillFont = uiFont(9, QFont::DemiBold);
    const qreal headerHeight = lineHeight(pillFont) + 6 + 16;
    const qreal headerY = panel.top() + headerHeight / 2;
    const qreal chatWidth = textWidth(pillFont, QStringLiteral("Chat")) + 14;
    const QRectF chat(panel.left() + 10, headerY - (lineHeight(pillFont) + 6) / 2, chatWidth, lineHeight(pillFont) + 6);
    fillCapsule(painter, chat, onboardingInk(0.06));
    painter.setFont(pillFont);
    painter.setPen(onboardingInk(0.8));
    painter.drawText(chat, Qt::AlignCenter, QStringLiteral("Chat"));
    drawTextAt(painter, chat.right() + 8, headerY, QStringLiteral("Claude"), pillFont, onboardingInk(0.35));
    painter.fillRect(QRectF(panel.left(), panel.top() + headerHeight, panel.width() - 1, 1), onboardingInk(0.06));

    // The messages: the request at the right, then the agent's avatar with the dots or the typed reply.
    const QFont bubbleFont = uiFont(9, QFont::Medium), replyFont = uiFont(9);
    qreal y = panel.top() + headerHeight + 1 + 10;
    const QString request = QStringLiteral("Add a pricing page");
    const qreal bubbleWidth = textWidth(bubbleFont, request) + 16, bubbleHeight = lineHeight(bubbleFont) + 12;
    const QRectF bubble(panel.left() + 176 - 10 - bubbleWidth, y, bubbleWidth, bubbleHeight);
    fillRounded(painter, bubble, 8, onboardingInk(0.06));
    painter.setFont(bubbleFont);
    painter.setPen(onboardingInk(0.75));
    painter.drawText(bubble, Qt::AlignCenter, request);
    y = bubble.bottom() + 10;
    const QRectF avatar(panel.left() + 10, y, 12, 12);
    paintLogoSquare(painter, avatar);
    const qreal textLeft = avatar.right() + 6;
    // The reply's first character replaces the dots. Its text starts 10 + 12 + 6 = 28 from the
    // panel's left, which leaves 176 - 10 - 28 = 138 for wrapping.
    if (frame.reply.isEmpty()) {
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) {
            painter.setBrush(onboardingInk(0.35 * frame.typingDots[std::size_t(i)]));
            painter.drawEllipse(QRectF(textLeft + i * 7, y + 2, 4, 4));
        }
    } else {
        painter.setFont(replyFont);
        painter.setPen(onboardingInk(0.7));
        const qreal wrap = panel.left() + 176 - 10 - textLeft;
        painter.drawText(QRectF(textLeft, y, wrap, 200), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, frame.reply);
    }

    // The input field at the bottom.
    const QFont input = uiFont(9);
    const qreal fieldHeight = lineHeight(input) + 14;
    const QRectF field(panel.left() + 8, panel.bottom() - 8 - fieldHeight, 176 - 16, fieldHeight);
    painter.setPen(QPen(onboardingInk(0.08), 1));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(field.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    drawTextAt(painter, field.left() + 8, field.center().y(), QStringLiteral("Ask the agent..."), input,
               onboardingInk(0.3));
}

// index must be 0 to 2, as the table is read without a check. progress runs from 0, transparent
// and slightly low and small, to 1, in place. Save and restore keep one card's opacity and
// transform from reaching the next.
void paintPlanCard(QPainter& painter, const QRectF& card, int index, double progress) {
    struct Plan {
        const char* name;
        const char* price;
        bool featured;
    };
    static constexpr Plan plans[] = {{"Hobby", "$0", false}, {"Pro", "$19", true}, {"Team", "$49", false}};
    const Plan& plan = plans[index];
    painter.save();
    painter.setOpacity(painter.opacity() * progress);
    // Moved down by 12 (1 − a) and scaled about the top centre.
    const qreal scale = 0.92 + 0.08 * progress;
    // The calls apply to the card from last to first: its top centre goes to the origin, is scaled
    // there, then moves back and down. At progress 0.5 the scale is 0.96 and the card sits 6 too
    // low.
    painter.translate(card.center().x(), card.top() + 12 * (1 - progress));
    painter.scale(scale, scale);
    painter.translate(-card.center().x(), -card.top());
    if (plan.featured) {
        fillRounded(painter, card, 8, onboardingAccent);
    } else {
        painter.setPen(QPen(onboardingInk(0.08), 1));
        painter.setBrush(onboardingInk(0.04));
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const QFont nameFont = uiFont(8, QFont::Medium), priceFont = uiFont(14, QFont::DemiBold),
                actionFont = uiFont(8, QFont::DemiBold);
    qreal y = card.top() + 8;
    const qreal x = card.left() + 8;
    drawTextAt(painter, x, y + lineHeight(nameFont) / 2, QString::fromLatin1(plan.name), nameFont,
               plan.featured ? onboardingInk(0.7, Qt::white) : onboardingInk(0.45));
    y += lineHeight(nameFont) + 6;
    const qreal priceWidth = drawTextAt(painter, x, y + lineHeight(priceFont) / 2, QString::fromLatin1(plan.price),
                                        priceFont, plan.featured ? QColor(Qt::white) : onboardingInk(0.85));
    if (plan.featured)
        drawTextAt(painter, x + priceWidth + 1, y + lineHeight(priceFont) / 2 + 2, QStringLiteral("/mo"), nameFont,
                   onboardingInk(0.55, Qt::white));
    y += lineHeight(priceFont) + 6;
    fillCapsule(painter, QRectF(x, y, 48, 3), plan.featured ? onboardingInk(0.25, Qt::white) : onboardingInk(0.08));
    fillCapsule(painter, QRectF(x, y + 6, 36, 3), plan.featured ? onboardingInk(0.18, Qt::white) : onboardingInk(0.06));
    y += 9 + 6;
    const QRectF action(x, y, card.width() - 16, lineHeight(actionFont) + 8);
    fillRounded(painter, action, 5, plan.featured ? QColor(Qt::white) : onboardingInk(0.78));
    painter.setFont(actionFont);
    painter.setPen(plan.featured ? onboardingAccent : QColor(Qt::white));
    painter.drawText(action, Qt::AlignCenter, plan.featured ? QStringLiteral("Get started") : QStringLiteral("Choose"));
    painter.restore();
}

// Content is placed from the page's left and top, so it slides right as the chat opens without
// being squeezed; only the plan cards take their width from the page.
void paintPage(QPainter& painter, const QRectF& page, const SiteDemoFrame& frame) {
    painter.fillRect(page, grey(0.99));
    const qreal x = page.left() + 22;
    qreal y = page.top() + 22;
    const QRectF badge(x, y, 72, 22);
    fillRounded(painter, badge, 6, onboardingInk(0.12, onboardingAccent));
    painter.setFont(uiFont(9, QFont::Bold));
    painter.setPen(onboardingAccent);
    painter.drawText(badge, Qt::AlignCenter, QStringLiteral("Quandor"));
    y = badge.bottom() + 14;
    const QFont heading = uiFont(22, QFont::DemiBold);
    drawTextAt(painter, x, y + lineHeight(heading) / 2, QStringLiteral("Welcome"), heading, onboardingInk(0.82));
    y += lineHeight(heading) + 14;
    const std::pair<qreal, double> lines[] = {{210, 0.08}, {176, 0.05}, {148, 0.05}};
    for (const auto& [width, opacity] : lines) {
        fillRounded(painter, QRectF(x, y, width, 8), 3, onboardingInk(opacity));
        y += 8 + 7;
    }
    y += 14 - 7;
    fillRounded(painter, QRectF(x, y, 92, 24), 7, onboardingInk(0.82));
    y += 24 + 14;
    if (!frame.showsPricing()) return;
    y += 6;
    const QFont pricing = uiFont(11, QFont::DemiBold);
    painter.save();
    painter.setOpacity(painter.opacity() * frame.pricing);
    drawTextAt(painter, x, y + lineHeight(pricing) / 2, QStringLiteral("Pricing"), pricing, onboardingInk(0.7));
    painter.restore();
    y += lineHeight(pricing) + 8;
    // Margins of 22 on both sides and two gaps of 8 come off first: a page 344 wide gives cards of
    // about 94.7. The height, 94, adds up the rows of paintPlanCard with assumed line heights,
    // while that function measures its fonts, so new rows or larger fonts there need this sum
    // changed too.
    const qreal cardWidth = (page.width() - 44 - 16) / 3, cardHeight = 8 + 11 + 6 + 20 + 6 + 9 + 6 + 20 + 8;
    for (int i = 0; i < 3; ++i)
        paintPlanCard(painter, QRectF(x + i * (cardWidth + 8), y, cardWidth, cardHeight), i,
                      frame.cards[std::size_t(i)]);
}

}  // namespace

// One loop in seconds: the pointer fades in by 0.12, travels from 0.55 to 1.60 and presses from
// 1.72 to 2.04; Studio opens from 2.32 to 2.87 and closes from 7.37 to 7.87. That closing must end
// exactly at siteDemoLoopSeconds, or the window would jump when the time wraps. Many arguments
// fall outside 0 to 1, so smoothstep has to clamp them.
SiteDemoFrame siteDemoFrame(double secondsSinceStart) {
    SiteDemoFrame f;
    const double t = std::fmod(secondsSinceStart, siteDemoLoopSeconds);
    f.t = t;
    if (t < 2.32)
        f.studio = 0;
    else if (t < 2.87)
        f.studio = smoothstep((t - 2.32) / 0.55);
    else if (t < 7.37)
        f.studio = 1;
    else
        f.studio = 1 - smoothstep(2 * (t - 7.37));
    f.pointerTravel = smoothstep((t - 0.55) / 1.05);
    f.pointerOpacity = t < 0.12 ? std::max(0.0, t / 0.12) : 1 - f.studio;
    // u runs from 0 to 1 during the press; half a sine wave dips the scale to 0.9 at t = 1.88 and
    // brings it back to 1, so neither end jumps.
    const double u = (t - 1.72) / 0.32;
    f.badgeScale = u > 0 && u < 1 ? 1 - 0.1 * std::sin(std::numbers::pi * u) : 1.0;
    // The epsilon keeps a time exactly on a character step from rounding down to the one before.
    if (t > 3.12) f.reply = siteDemoReply.left(qsizetype(std::floor((t - 3.12) / 0.028 + 1e-9)));
    // The 47 characters take 1.316 s, so after the pause of 0.2 the section starts at 4.636 and is
    // full at 5.136. These times follow the reply's length; a longer reply must still leave room
    // before the closing at 7.37.
    const double typedBy = 3.12 + 0.028 * double(siteDemoReply.size()) + 0.2;
    f.pricing = f.studio * smoothstep(2 * (t - typedBy));
    const double starts[] = {0, 0.22, 0.44};
    for (std::size_t i = 0; i < 3; ++i) {
        // The cards overlap: at pricing 0.5 the first is complete, the second at smoothstep(0.62)
        // and the third at smoothstep(0.13). The third is complete at 0.89, and as pricing falls
        // they leave in reverse order.
        f.cards[i] = smoothstep((f.pricing - starts[i]) / 0.45);
        f.typingDots[i] = 0.35 + 0.65 * (0.5 + 0.5 * std::sin(std::numbers::pi * (3.2 * t + 0.55 * double(i))));
    }
    return f;
}

// Layers go from back to front, the outline last. The rounded clip replaces the painter's own
// instead of narrowing it; the outer save and restore bring the old one back.
void paintSiteDemo(QPainter& painter, const QRectF& rect, const SiteDemoFrame& frame, double clock) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath window;
    window.addRoundedRect(rect, 14, 14);
    painter.setClipPath(window);

    // Toolbar: the browser bar fading into the Studio bar.
    const QRectF toolbar(rect.left(), rect.top(), rect.width(), 36);
    painter.fillRect(toolbar, grey(0.96));
    // The host's opacity is kept here and multiplied into the fading layers. Both bars are drawn
    // only during a change; at studio 0 or 1 one of them is skipped.
    const double opacity = painter.opacity();
    if (frame.studio < 1) {
        painter.setOpacity(opacity * (1 - frame.studio));
        paintBrowserBar(painter, toolbar);
    }
    if (frame.studio > 0) {
        painter.setOpacity(opacity * frame.studio);
        paintStudioBar(painter, toolbar);
    }
    painter.setOpacity(opacity);

    // Body: the chat panel sliding open beside the page.
    const QRectF body(rect.left(), toolbar.bottom(), rect.width(), rect.bottom() - toolbar.bottom());
    painter.save();
    painter.setClipRect(body, Qt::IntersectClip);
    const qreal chatWidth = 176 * frame.studio;
    paintPage(painter, QRectF(body.left() + chatWidth, body.top(), body.width() - chatWidth, body.height()), frame);
    if (chatWidth > 0) {
        painter.save();
        // The clip uncovers what has opened so far, 88 at studio 0.5, while the panel is laid out
        // at its full 176, so its text doesn't rewrap during the slide.
        painter.setClipRect(QRectF(body.left(), body.top(), chatWidth, body.height()), Qt::IntersectClip);
        painter.setOpacity(opacity * frame.studio);
        paintChatPanel(painter, QRectF(body.left(), body.top(), 176, body.height()), frame);
        painter.restore();
    }

    // The dev panel and the badge in the bottom-trailing corner, gone once Studio is open.
    if (frame.studio < 1) {
        painter.save();
        painter.setOpacity(opacity * (1 - frame.studio));
        const QSizeF badge = devtoolsBadgeSize();
        const QPointF badgeCentre(body.right() - 14 - badge.width() / 2, body.bottom() - 14 - badge.height() / 2);
        // The panel's bottom lies 8 above the badge's top. Its shadow is painted before the
        // rounded clip is set, since that clip would cut it away.
        const QRectF panel(body.right() - 14 - 248, badgeCentre.y() - badge.height() / 2 - 8 - 178, 248, 178);
        paintSoftShadow(painter, panel, 12, 8, 3, 0.06);
        QPainterPath rounded;
        rounded.addRoundedRect(panel, 12, 12);
        painter.save();
        painter.setClipPath(rounded, Qt::IntersectClip);
        paintTolvaneDevMock(painter, panel, true, clock);
        painter.restore();
        // With the origin at the badge's centre, the press shrinks the badge about that centre and
        // not towards the window's corner.
        painter.translate(badgeCentre);
        painter.scale(frame.badgeScale, frame.badgeScale);
        paintDevtoolsBadge(painter, QPointF(0, 0));
        painter.restore();
    }
    if (frame.pointerOpacity > 0) {
        painter.save();
        painter.setOpacity(opacity * frame.pointerOpacity);
        const QPointF offset(-210 + 174 * frame.pointerTravel, -150 + 132 * frame.pointerTravel);
        paintPointerGlyph(painter, QPointF(body.right() - 13, body.bottom() - 21) + offset);
        painter.restore();
    }
    painter.restore();

    // With clipping off, the window path can't shave the outline's antialiased edge; the inset of
    // 0.5 keeps the 1 wide pen inside the rectangle.
    painter.setClipping(false);
    painter.setPen(QPen(onboardingInk(0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.restore();
}

// start_ has to come from the clock that paintEvent reads, because only the difference counts.
// During a fade the valueChanged handler is what moves presentation_ and asks for the repaint.
WhatsNewDevtoolsSiteMock::WhatsNewDevtoolsSiteMock(QWidget* parent)
    : ClockDrivenView(33, parent), start_(illustrationClockNow()) {
    setFixedSize(520, 380);
    fade_.setDuration(300);
    fade_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        presentation_ = value.toDouble();
        update();
    });
}

void WhatsNewDevtoolsSiteMock::setKept(bool kept, bool animated) {
    const double target = kept ? 1 : 0;
    // Stopping comes before the comparison: if the choice flips back before the fade's first step,
    // presentation_ still equals the target, and a running fade would carry it away.
    fade_.stop();
    if (!animated || presentation_ == target) {
        presentation_ = target;
        update();
        return;
    }
    // Starting from the current value lets a choice reversed halfway turn back without a jump.
    fade_.setStartValue(presentation_);
    fade_.setEndValue(target);
    fade_.start();
}

void WhatsNewDevtoolsSiteMock::paintEvent(QPaintEvent*) {
    const double now = illustrationClockNow();
    const SiteDemoFrame frame = siteDemoFrame(now - start_);
    QPainter painter(this);
    // Declined: towards grey and 55 % as the presentation falls.
    painter.setOpacity(0.55 + 0.45 * presentation_);
    // At full presentation the scene goes straight to the widget. Otherwise it is painted opaque
    // into an image, greyed, and drawn once at the reduced opacity, so overlapping layers fade as
    // one picture.
    if (presentation_ >= 1) {
        paintSiteDemo(painter, rect(), frame, now);
        return;
    }
    QImage picture(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(devicePixelRatio());
    picture.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the loop below edits the image's pixels
        // directly.
        QPainter offscreen(&picture);
        paintSiteDemo(offscreen, rect(), frame, now);
    }
    const double saturation = presentation_;
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 256, so the shift divides by their sum. The pixels are
            // premultiplied, but luma and mix stay within the range of the three channels, so none
            // rises above alpha. For (200, 100, 50) luma is 117, and saturation 0.5 gives (158,
            // 108, 83).
            const int luma = (qRed(p) * 54 + qGreen(p) * 183 + qBlue(p) * 19) >> 8;
            auto mix = [&](int c) { return int(luma + (c - luma) * saturation); };
            line[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
        }
    }
    painter.drawImage(QPointF(0, 0), picture);
}

void addCentredVertically(QBoxLayout* row, QWidget* item, int stretch) {
    // Without an alignment of its own the item gets the height its width needs (wrapped texts included).
    auto* column = new QVBoxLayout;
    column->addStretch(1);
    column->addWidget(item);
    column->addStretch(1);
    row->addLayout(column, stretch);
}

// The column must already have a layout and the page must have none, because the row becomes the
// page's layout. The widget tree owns the demo and the panel; the returned pointer and *choice are
// borrowed.
WhatsNewDevtoolsSiteMock* addStudioDemonstration(QWidget* page, QWidget* column, BoolBinding keepStudio,
                                                 StudioChoicePanel** choice) {
    auto* demo = new WhatsNewDevtoolsSiteMock(page);
    // An empty getter counts as declined. The first state is set without a fade, so the page opens
    // in it.
    demo->setKept(keepStudio.get && keepStudio.get(), false);
    auto* panel = new StudioChoicePanel(BoolBinding{keepStudio.get,
                                                    [set = keepStudio.set, demo](bool on) {
                                                        if (set) set(on);
                                                        demo->setKept(on);
                                                    }},
                                        column);
    column->layout()->addWidget(panel);
    if (choice) *choice = panel;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(90, 0, 90, 0);
    row->setSpacing(70);
    row->addStretch(1);
    addCentredVertically(row, column);
    row->addWidget(demo, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return demo;
}

WhatsNewDevtoolsView::WhatsNewDevtoolsView(BoolBinding keepStudio, QWidget* parent) : QWidget(parent) {
    QWidget* column =
        stepHeaderColumn(this, QStringLiteral("New in 2.0"), QStringLiteral("Plix Studio"),
                         QStringLiteral("Open Plix Studio from your browser to make a quick edit or spawn "
                                        "parallel workspaces for your coding agents."));
    demo_ = addStudioDemonstration(this, column, std::move(keepStudio));
}

}  // namespace plix
