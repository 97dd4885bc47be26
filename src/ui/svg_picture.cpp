#include "ui/svg_picture.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

// The artwork is compiled into this static library; register it before the first use, since the
// linker keeps the resource's object only when something refers to it.
static void initArtwork() {
    Q_INIT_RESOURCE(keldravost);
}

namespace keldravost {

namespace {

void ensureArtwork() {
    static const bool registered = (initArtwork(), true);
    (void)registered;
}

}  // namespace

SvgPicture::SvgPicture(const QString& resource, QWidget* parent) : QWidget(parent) {
    ensureArtwork();
    renderer_.load(resource);
    setFocusPolicy(Qt::NoFocus);
    renderer_.setAspectRatioMode(Qt::IgnoreAspectRatio);  // "stretched to fit"
}

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_.render(&painter, QRectF(rect()));
}

QIcon programIcon() {
    ensureArtwork();
    // Rendered here rather than through the SVG icon plugin, which a minimal install may lack.
    QSvgRenderer renderer(QStringLiteral(":/keldravost/icon.svg"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace keldravost
