#pragma once

#include <QRadioButton>

namespace keldravost {

// One button of an option group (the port, the motor mode), as an option button behaves: the
// whole control as drawn answers a click, not only its circle and caption, and Tab reaches the
// group at its chosen button, wherever the focus was in the group before.
class OptionButton final : public QRadioButton {
    Q_OBJECT
  public:
    OptionButton(const QString& text, QWidget* parent);

  protected:
    bool hitButton(const QPoint& position) const override;
    void checkStateSet() override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // Qt gives the tab stop to whichever button last had the focus; the group's tab stop goes
    // back to the button that is on.
    void keepTabStopOnTheChosenButton();
};

}  // namespace keldravost
