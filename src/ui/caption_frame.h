#pragma once

#include <QGroupBox>

namespace keldravost {

// A frame with its caption set into the top border line, the line running through the middle
// of the caption's height, so the frame's full height is room for what it holds (the indicators
// and option buttons sit at fixed places inside).
class CaptionFrame final : public QGroupBox {
    Q_OBJECT
  public:
    CaptionFrame(const QString& caption, QWidget* parent);

    // Where the top border runs, in the frame's pixels.
    int borderTop() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace keldravost
