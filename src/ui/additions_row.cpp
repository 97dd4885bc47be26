/*
 * Lays widgets out in a single row around one spacer that serves as the landmark: the progress
 * goes in front of it, the items of addItem right behind it, the trailing ones at the very end.
 * Since positions are counted from the spacer, the three methods can be called in any order.
 */
#include "ui/additions_row.h"

#include <QHBoxLayout>

#include "ui/text_fit.h"
#include "ui/twips.h"

namespace keldravost {

namespace {

constexpr qreal kRowFontPt = 7.5;
constexpr qreal kSmallestRowFontPt = 6.0;

}  // namespace

AdditionsRow::AdditionsRow(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("EXTRAS_ROW"));
    layout_->setContentsMargins(twips(45), 1, twips(45), 1);
    layout_->setSpacing(twips(120));
    // Keeps the items at the right end while the progress is hidden.
    stretch_ = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    layout_->addSpacerItem(stretch_);
}

void AdditionsRow::setProgress(QWidget* progress) {
    layout_->insertWidget(0, progress, 1);
}

void AdditionsRow::addItem(QWidget* item) {
    // With the progress set and two items added, the spacer is at 1 and the next item goes to 1 +
    // 1 + 2 = 4, pushing trailing widgets along.
    layout_->insertWidget(layout_->indexOf(stretch_) + 1 + items_, item, 0);
    ++items_;
}

void AdditionsRow::addTrailingItem(QWidget* item) {
    layout_->addWidget(item, 0);
}

FittedLabel* AdditionsRow::makeLabel(const char* object_name, bool bold) {
    auto* label = new FittedLabel(1, kSmallestRowFontPt, this);
    label->setObjectName(QString::fromLatin1(object_name));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(kRowFontPt);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

}  // namespace keldravost
