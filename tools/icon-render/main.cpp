// Renders Lumora's vector icon into the PNG sizes desktops look up in the hicolor theme.
// usage: lumora-icon-render <icon.svg> <output-dir> <size>...
// Writes <output-dir>/lumora-<size>.png for every size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    // A build step never needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable has to be
    // set before it.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts too, so four arguments mean an icon, a folder and at least one size.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: lumora-icon-render <icon.svg> <output-dir> <size>...\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "lumora-icon-render: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    const QDir out(args.at(2));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "lumora-icon-render: cannot create %s\n", qPrintable(args.at(2)));
        return 1;
    }
    // Sizes are handled in order, so files written before a bad size stay on disk.
    for (qsizetype i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "lumora-icon-render: not a size: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, which would show through wherever the icon is
        // transparent.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read for saving.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        const QString path = out.filePath(QStringLiteral("lumora-%1.png").arg(size));
        // Painting uses premultiplied alpha, whereas PNG stores straight alpha, hence the
        // conversion.
        if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "lumora-icon-render: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
