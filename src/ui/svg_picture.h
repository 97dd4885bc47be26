#pragma once

#include <QIcon>
#include <QString>
#include <QSvgRenderer>
#include <QWidget>

namespace keldravost {

// A picture stretched to fill its box, drawn from SVG artwork compiled into the program.
class SvgPicture final : public QWidget {
    Q_OBJECT
  public:
    SvgPicture(const QString& resource, QWidget* parent);

    bool isValid() const { return renderer_.isValid(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSvgRenderer renderer_;
};

// The program's icon, rendered from its SVG at the sizes a desktop asks for.
QIcon programIcon();

}  // namespace keldravost
