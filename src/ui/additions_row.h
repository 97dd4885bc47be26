#pragma once

#include <QWidget>

class QHBoxLayout;
class QSpacerItem;

namespace keldravost {

class FittedLabel;

// The row of our own between the panel and the status bar: the wind's progress on the left,
// then whatever else the window shows beside the panel, then the chosen port with its note,
// and the date and the time at the right end. Nothing in it overlaps: a layout places each item
// at its own width, the progress takes what is left, and a label too long for its share steps
// its font down (see FittedLabel) rather than run under its neighbour.
class AdditionsRow final : public QWidget {
    Q_OBJECT
  public:
    explicit AdditionsRow(QWidget* parent);

    // The progress bar goes first; it widens into the room the other items leave.
    void setProgress(QWidget* progress);
    // An item after the progress and the items added before it, before the port and the clock.
    void addItem(QWidget* item);
    // The fixed items at the right end, in order: chosen port, port note, date, time.
    void addTrailingItem(QWidget* item);

    // A label in the row's style, for addItem: small, one line, its font stepping down when the
    // row is short of room.
    FittedLabel* makeLabel(const char* object_name, bool bold = false);

  private:
    QHBoxLayout* layout_;
    QSpacerItem* stretch_ = nullptr;  // between the progress and the items
    int items_ = 0;                   // added by addItem, placed after the progress and the stretch
};

}  // namespace keldravost
