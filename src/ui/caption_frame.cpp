/*
 * Paints a group box by hand in place of the style's own drawing: the border with a gap in its top
 * line, then the title in that gap. The painting takes the line's height from borderTop(), so a
 * caller that asks for it gets the same font-dependent value.
 */
#include "ui/caption_frame.h"

#include <QFontMetrics>
#include <QPainter>

namespace keldravost {

namespace {

constexpr int kCaptionIndentPx = 6;   // from the frame's left edge to the gap in the line
constexpr int kCaptionPaddingPx = 2;  // either side of the caption inside the gap

}  // namespace

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

int CaptionFrame::borderTop() const {
    return fontMetrics().height() / 2;
}

void CaptionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int top = borderTop();
    const QRect box = rect().adjusted(0, top, -1, -1);
    const int gap_left = kCaptionIndentPx;
    // A title 50 px wide gives 6 + 4 + 50 = 60: the line stops at 6, the text covers 8 to 58, the
    // line resumes at 60.
    const int gap_right = gap_left + 2 * kCaptionPaddingPx + metrics.horizontalAdvance(title());

    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(box.topLeft(), QPoint(gap_left, top));
    painter.drawLine(QPoint(gap_right, top), box.topRight());
    painter.drawLine(box.topRight(), box.bottomRight());
    painter.drawLine(box.bottomRight(), box.bottomLeft());
    painter.drawLine(box.bottomLeft(), box.topLeft());

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(gap_left + kCaptionPaddingPx, 0, gap_right - gap_left, metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title());
}

}  // namespace keldravost
