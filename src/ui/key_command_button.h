#pragma once

#include <QPushButton>

namespace keldravost {

// BUILD COIL: besides being clicked, it takes the operator's key commands. Every printable key
// typed while it has the focus is handed on as a character code; keys that drive the focus or the
// button itself (Tab, arrows, Enter, Space) keep their usual meaning as well.
class KeyCommandButton final : public QPushButton {
    Q_OBJECT
  public:
    KeyCommandButton(const QString& text, QWidget* parent);

  signals:
    void keyTyped(int character_code);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace keldravost
