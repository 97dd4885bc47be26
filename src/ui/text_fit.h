#pragma once

#include <QFont>
#include <QLabel>
#include <QSize>
#include <QString>

class QLineEdit;

namespace keldravost {

// Texts on the panel have fixed room: rather than cut a value or an instruction short, the font
// steps down until the whole text fits.

// Whether text, wrapped at word boundaries into at most max_lines lines, fits in room.
bool textFits(const QFont& font, const QString& text, QSize room, int max_lines);

// The largest size of base, in steps of a quarter point down to smallest_pt, at which text fits
// in room in at most max_lines lines; smallest_pt when even that is too large.
QFont fittingFont(const QFont& base, const QString& text, QSize room, int max_lines,
                  qreal smallest_pt);

// The room a line edit gives its text: inside its frame and its text margins.
QSize lineEditTextRoom(const QLineEdit& field);

// Sets a read-only field's value, in the field's base font or smaller so that it shows whole,
// with the value also in the tooltip.
void showWholeValue(QLineEdit& field, const QFont& base, const QString& value);

// A label that shows its whole text in its rectangle: in its own font when that fits, else in a
// smaller one, wrapped to at most maxLines() lines. The text is also its tooltip, for an
// operator who wants it larger.
class FittedLabel final : public QLabel {
    Q_OBJECT
  public:
    FittedLabel(int max_lines, qreal smallest_pt, QWidget* parent);

    void setFittedText(const QString& text);
    int maxLines() const { return max_lines_; }
    // The font the text is drawn in at the label's present size.
    QFont fittedFont() const;
    // The room the text is drawn in.
    QSize textRoom() const { return contentsRect().size(); }
    // What is drawn: the whole text when it fits in the fitted font, else as many of its words
    // as fit followed by "…", so that a text too long even at the smallest size is never drawn
    // cut through a line; the tooltip holds it whole.
    QString drawnText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int max_lines_;
    qreal smallest_pt_;
};

}  // namespace keldravost
