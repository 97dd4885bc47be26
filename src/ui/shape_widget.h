#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

namespace keldravost {

// A filled rectangle or circle with an outline in the window-text colour: the bobbin's parts, the
// coil body and the eight coil indicators.
class ShapeWidget final : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { Rectangle, Circle };

    ShapeWidget(Kind kind, QColor fill, QWidget* parent);

    QColor fillColor() const { return fill_; }
    void setFillColor(QColor fill);
    Kind kind() const { return kind_; }
    // A few words drawn inside the shape, in white, as large as fits (the coil body says so when
    // it is drawn cut off); empty for none.
    void setNote(const QString& note);
    QString note() const { return note_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Kind kind_;
    QColor fill_;
    QString note_;
};

// A straight line between two points given in twips of the parent, drawn in the window-text
// colour. The widget covers just the line's bounding box.
class LineShape final : public QWidget {
    Q_OBJECT
  public:
    LineShape(QPoint from_twips, QPoint to_twips, QWidget* parent);

    QPoint from() const { return from_; }  // in the parent's pixels
    QPoint to() const { return to_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPoint from_;
    QPoint to_;
};

}  // namespace keldravost
