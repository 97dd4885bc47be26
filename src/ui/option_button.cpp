/*
 * Keeps a group of sibling radio buttons down to one tab stop, on the checked button. Setting the
 * state, clicking and gaining focus each let QRadioButton do its own work first, then recompute
 * the focus policy of the whole group.
 */
#include "ui/option_button.h"

#include <algorithm>

namespace keldravost {

OptionButton::OptionButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

bool OptionButton::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

// Chosen by the program (setChecked, also with its signals blocked, as the saved choice is)
// or by the operator (a click, a key).
void OptionButton::checkStateSet() {
    QRadioButton::checkStateSet();
    keepTabStopOnTheChosenButton();
}

void OptionButton::nextCheckState() {
    QRadioButton::nextCheckState();
    keepTabStopOnTheChosenButton();
}

void OptionButton::focusInEvent(QFocusEvent* event) {
    QRadioButton::focusInEvent(event);
    keepTabStopOnTheChosenButton();
}

void OptionButton::keepTabStopOnTheChosenButton() {
    const QList<OptionButton*> group =
        parentWidget()->findChildren<OptionButton*>(Qt::FindDirectChildrenOnly);
    const bool any_on = std::any_of(group.begin(), group.end(),
                                    [](const OptionButton* button) { return button->isChecked(); });
    for (OptionButton* button : group) {
        // While none is checked, the button that called keeps the stop, so Tab can still reach the
        // group.
        const bool stop = any_on ? button->isChecked() : button == this;
        // Only the TabFocus bit changes; whether a click gives the focus stays as it was.
        const Qt::FocusPolicy policy =
            stop ? static_cast<Qt::FocusPolicy>(button->focusPolicy() | Qt::TabFocus)
                 : static_cast<Qt::FocusPolicy>(button->focusPolicy() & ~Qt::TabFocus);
        if (policy != button->focusPolicy()) {
            button->setFocusPolicy(policy);
        }
    }
}

}  // namespace keldravost
