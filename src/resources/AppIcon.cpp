/*
 * Turns the SVG resource into square images and collects those into a QIcon, reporting failure as
 * a null image or an empty icon.
 */
#include "resources/AppIcon.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#if LUMORA_HAVE_QTSVG
#include <QSvgRenderer>
#endif

namespace AppIcon {

QImage render(const QString& svgPath, int size) {
    if (size <= 0 || !QFile::exists(svgPath))
        return {};
#if LUMORA_HAVE_QTSVG
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so whatever the drawing leaves uncovered has to be
    // cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return image;
#else
    // Without Qt's SVG module at build time, the SVG image plugin may still be there at run time.
    QImageReader reader(svgPath);
    // Set before read(), so the size applies to the decoding itself.
    reader.setScaledSize(QSize(size, size));
    const QImage image = reader.read();
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
#endif
}

} // namespace AppIcon

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage image = appIconImage(size);
        // One failed size gives up the whole icon: callers get all eight sizes or none.
        if (image.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage appIconImage(int size) { return AppIcon::render(AppIcon::resourcePath, size); }
