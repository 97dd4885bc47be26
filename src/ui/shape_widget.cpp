/*
 * Draws filled shapes and straight lines as widgets that take no keyboard focus. A shape's setters
 * ask for a repaint only when the value differs; a line is converted from twips to pixels once, in
 * its constructor, which also places the widget.
 */
#include "ui/shape_widget.h"

#include <QPainter>
#include <algorithm>

#include "ui/text_fit.h"
#include "ui/twips.h"

namespace keldravost {

ShapeWidget::ShapeWidget(Kind kind, QColor fill, QWidget* parent)
    : QWidget(parent), kind_(kind), fill_(fill) {
    setFocusPolicy(Qt::NoFocus);
}

void ShapeWidget::setFillColor(QColor fill) {
    if (fill != fill_) {
        fill_ = fill;
        update();
    }
}

void ShapeWidget::setNote(const QString& note) {
    if (note != note_) {
        note_ = note;
        update();
    }
}

void ShapeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setBrush(fill_);
    // The outline's pen reaches one pixel past the box at the right and bottom, so a 20 by 10
    // widget needs a 19 by 9 box.
    const QRect box = rect().adjusted(0, 0, -1, -1);
    if (kind_ == Kind::Circle) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawEllipse(box);
    } else {
        painter.drawRect(box);
    }
    if (!note_.isEmpty()) {
        constexpr int kInsetPx = 3;
        const QRect room = box.adjusted(kInsetPx, kInsetPx, -kInsetPx, -kInsetPx);
        QFont base = font();
        base.setPointSizeF(9);
        base.setBold(true);
        painter.setFont(fittingFont(base, note_, room.size(), 6, 6.0));
        painter.setPen(Qt::white);
        painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, note_);
    }
}

LineShape::LineShape(QPoint from_twips, QPoint to_twips, QWidget* parent)
    : QWidget(parent),
      from_(twips(from_twips.x()), twips(from_twips.y())),
      to_(twips(to_twips.x()), twips(to_twips.y())) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPoint top_left(std::min(from_.x(), to_.x()), std::min(from_.y(), to_.y()));
    const QPoint bottom_right(std::max(from_.x(), to_.x()), std::max(from_.y(), to_.y()));
    setGeometry(QRect(top_left, bottom_right));  // inclusive corners: a one-pixel line has width 1
}

void LineShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The ends are in the parent's pixels but the painter works in the widget's: a line from (10,
    // 40) to (30, 5) has its widget at (10, 5) and is drawn from (0, 35) to (20, 0).
    const QPoint origin = pos();
    painter.drawLine(from_ - origin, to_ - origin);
}

}  // namespace keldravost
