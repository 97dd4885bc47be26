/*
 * A push button that also sends each printable character typed on it as a signal, unless Ctrl or
 * Alt is held.
 */
#include "ui/key_command_button.h"

#include <QKeyEvent>

namespace keldravost {

KeyCommandButton::KeyCommandButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {}

void KeyCommandButton::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const bool command_key = text.size() == 1 && text.at(0).isPrint() &&
                             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (command_key) {
        // Sent before the space is told apart, so a space both arrives as a character and goes on
        // to press the button.
        emit keyTyped(text.at(0).unicode());
        if (text.at(0) != QLatin1Char(' ')) {
            event->accept();
            return;
        }
    }
    // Space also presses the button, as on any focused button.
    QPushButton::keyPressEvent(event);
}

}  // namespace keldravost
