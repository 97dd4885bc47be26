#include "ui/text_fit.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>

namespace keldravost {

namespace {

constexpr qreal kStepPt = 0.25;
// QLineEdit keeps this many pixels between its contents rectangle and its text on each side.
constexpr int kLineEditInnerMargin = 2;

}  // namespace

bool textFits(const QFont& font, const QString& text, QSize room, int max_lines) {
    const QFontMetrics metrics(font);
    if (max_lines <= 1 || !text.contains(QLatin1Char(' '))) {
        return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
    }
    const QRect wrapped =
        metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text);
    const int lines =
        static_cast<int>(std::lround(static_cast<double>(wrapped.height() - metrics.height()) /
                                     metrics.lineSpacing())) +
        1;
    return wrapped.width() <= room.width() && wrapped.height() <= room.height() &&
           lines <= max_lines;
}

QFont fittingFont(const QFont& base, const QString& text, QSize room, int max_lines,
                  qreal smallest_pt) {
    QFont font = base;
    for (qreal size = base.pointSizeF(); size > smallest_pt; size -= kStepPt) {
        font.setPointSizeF(size);
        if (textFits(font, text, room, max_lines)) {
            return font;
        }
    }
    font.setPointSizeF(smallest_pt);
    return font;
}

QSize lineEditTextRoom(const QLineEdit& field) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth =
        field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field)
                         : 0;
    const QRect contents =
        field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    const QMargins margins = field.textMargins();
    return QSize(contents.width() - margins.left() - margins.right() - 2 * kLineEditInnerMargin,
                 contents.height() - margins.top() - margins.bottom());
}

void showWholeValue(QLineEdit& field, const QFont& base, const QString& value) {
    // Six points of Courier still read as digits; a longer value is in the tooltip whole.
    constexpr qreal kSmallestPt = 6.0;
    const QFont font = fittingFont(base, value, lineEditTextRoom(field), 1, kSmallestPt);
    if (font != field.font()) {
        field.setFont(font);
    }
    field.setText(value);
    field.setCursorPosition(0);
    field.setToolTip(value);
}

FittedLabel::FittedLabel(int max_lines, qreal smallest_pt, QWidget* parent)
    : QLabel(parent), max_lines_(max_lines), smallest_pt_(smallest_pt) {
    setWordWrap(max_lines > 1);
}

void FittedLabel::setFittedText(const QString& text) {
    if (text == this->text()) {
        return;
    }
    setText(text);
    setToolTip(text);
    updateGeometry();
}

QFont FittedLabel::fittedFont() const {
    return fittingFont(font(), text(), textRoom(), max_lines_, smallest_pt_);
}

QSize FittedLabel::sizeHint() const {
    // What the text needs on one line in the label's own font: a layout gives that when it can.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(metrics.horizontalAdvance(text()) + margins.left() + margins.right() + 1,
                 metrics.height() + margins.top() + margins.bottom());
}

QSize FittedLabel::minimumSizeHint() const {
    // Any width will do: the font steps down instead.
    return QSize(0, QFontMetrics(font()).height());
}

QString FittedLabel::drawnText() const {
    const QFont font = fittedFont();
    const QSize room = textRoom();
    const QString whole = text();
    if (textFits(font, whole, room, max_lines_)) {
        return whole;
    }
    // Only a text longer than the label holds at its smallest size comes here: drop words from
    // the end until the rest and the ellipsis fit.
    const QString ellipsis(QChar(0x2026));
    QString shown = whole;
    while (!shown.isEmpty()) {
        const int cut = static_cast<int>(shown.lastIndexOf(QLatin1Char(' ')));
        shown = cut > 0 ? shown.left(cut) : QString();
        if (textFits(font, shown + ellipsis, room, max_lines_)) {
            return shown + ellipsis;
        }
    }
    return ellipsis;
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(fittedFont());
    const int flags = static_cast<int>(alignment()) | (max_lines_ > 1 ? Qt::TextWordWrap : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), drawnText(),
                          foregroundRole());
}

}  // namespace keldravost
