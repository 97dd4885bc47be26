#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace keldravost {

// The README's wiring of the step box (the DB-25 pins to the board's pins), as Markdown: the
// paragraph that begins "Wiring:" and what follows it up to the flashing instructions. The
// README is compiled into the program, so the help and the README can never disagree.
QString wiringHelpMarkdown();

// The Help menu's boxes, made to be shown (window-modal, deleted on close) by the window's queue.
QDialog* makeWiringHelp(QWidget* window);
QDialog* makeAboutBox(QWidget* window);

}  // namespace keldravost
