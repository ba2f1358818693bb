// Renders the UI kit and the recording overlays in their states into PNG files for review.
#include "platform/windowing/X11WindowSystem.h"
#include "ui/WindowLevel.h"
#include "ui/UI.h"
#include "windows/overlays/ClickOverlay.h"
#include "windows/overlays/CountdownWindow.h"
#include "windows/overlays/LevelMeter.h"
#include "windows/overlays/RecordingBar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Screenshots are taken inside a headless X session.
FloatingWindows& shotWindows() {
    // Created at the first call, which the shots make after QApplication exists, and shared by
    // every overlay from then on.
    static FloatingWindows windows(std::make_shared<X11WindowSystem>());
    return windows;
}
// Set once in main before the first shot; save() resolves each file name against it.
QString g_outDir;

// A stand-in for a desktop: a gradient with some shapes and text, so translucency shows.
QImage sampleBackground(QSize size) {
    // The shapes below are placed by fractions of the size, so the same scene fits a small widget
    // and a whole screen.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(56, 120, 190));
    g.setColorAt(1, QColor(230, 180, 120));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRoundedRect(QRect(size.width() / 8, size.height() / 6, size.width() / 2, size.height() / 2), 12,
                      12);
    p.setPen(QColor(40, 40, 40));
    QFont f = systemFont(16);
    p.setFont(f);
    p.drawText(QRect(size.width() / 8 + 16, size.height() / 6 + 12, size.width() / 2 - 32, 60),
               Qt::TextWordWrap,
               QStringLiteral("Quarterly report — draft. The numbers below are placeholders."));
    return image;
}

// A failed write is reported and the run goes on with the next picture.
void save(const QImage& image, const QString& name) {
    const QString path = QDir(g_outDir).filePath(name);
    if (!image.save(path))
        std::fprintf(stderr, "lumora-shots-overlays: couldn't write %s\n", qPrintable(path));
}

// The widget drawn over a sample background with a margin around it.
QImage onBackground(QWidget* w, int margin = 30) {
    // Polishing and layout normally happen when a widget is shown. These are rendered without
    // being shown, so both are forced here, before the size is read and the children are drawn.
    w->ensurePolished();
    if (w->layout())
        w->layout()->activate();
    // The margin counts on both sides: a 320 x 360 panel with margin 30 gives 380 x 420, and the
    // image has twice that, 760 x 840 pixels.
    const QSize size = w->size() + QSize(2 * margin, 2 * margin);
    QImage image = sampleBackground(size * 2);
    // Set before the painter starts, so drawing stays in widget coordinates while each unit covers
    // 2 x 2 pixels.
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    // DrawChildren without DrawWindowBackground leaves out the widget's own window background,
    // which would otherwise hide the sample behind translucent parts.
    w->render(&p, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    return image;
}

void barShots(QScreen* screen) {
    struct Case {
        const char* file;
        double elapsed;
        bool paused;
        bool camera;
        float level;
        bool saving;
    };
    // The times cover different lengths: 83.4 is 1 min 23 s, 125 is 2 min 5 s and 3725 is 1 h 2
    // min 5 s. The last three rows differ mainly in the level, to compare the meter.
    const Case cases[] = {
        {"bar-recording.png", 83.4, false, true, 0.35f, false},
        {"bar-paused.png", 125, true, true, 0.0f, false},
        {"bar-saving.png", 3725, false, false, 0.2f, true},
        {"bar-level-0.png", 12, false, true, 0.0f, false},
        {"bar-level-0.5.png", 12, false, true, 0.5f, false},
        {"bar-level-0.95.png", 12, false, false, 0.95f, false},
    };
    for (const Case& c : cases) {
        // A new bar for each case, so paused or saving from one row cannot carry over to the next.
        RecordingBar bar(screen, shotWindows());
        bar.update(c.elapsed, c.paused, c.camera);
        bar.setMicLevel(c.level);
        if (c.saving)
            bar.setSaving();
        save(onBackground(&bar), QString::fromLatin1(c.file));
        // Comparing floats exactly works here because both sides come from the same literal. Only
        // the first row has 0.35, so the extra picture is made once.
        if (c.level == 0.35f) {
            // The look where a compositing manager blends the translucent background.
            bar.findChild<HudBackground*>()->setTranslucent(true);
            save(onBackground(&bar), QStringLiteral("bar-recording-compositor.png"));
        }
    }
}

void countdownShot(QScreen* screen) {
    CountdownWindow countdown(screen, shotWindows());
    // The text is set directly instead of calling run(), so no tick can change it between the two
    // pictures.
    countdown.label()->setText(QStringLiteral("3"));
    save(onBackground(&countdown), QStringLiteral("countdown-3.png"));
    countdown.findChild<HudBackground*>()->setTranslucent(true);
    save(onBackground(&countdown), QStringLiteral("countdown-3-compositor.png"));
}

void ringShot() {
    const QSize size(360, 240);
    // Each mode gets a fresh background; otherwise the second picture would have the first one's
    // rings under its own.
    for (bool blended : {true, false}) {
        QImage image = sampleBackground(size * 2);
        image.setDevicePixelRatio(2);
        QPainter p(&image);
        // The rings are built from fixed values, so no clock is involved and the picture comes out
        // the same each time. Positions are logical: (250, 110) lands on pixel (500, 220).
        ClickOverlay::paintRing(p, Ring::at(QPointF(120, 120), Brand::accent(), 0.25), blended);
        ClickOverlay::paintRing(p, Ring::at(QPointF(250, 110), Brand::pink(), 0.5), blended);
        save(image, blended ? QStringLiteral("click-ring-blended.png")
                            : QStringLiteral("click-ring-no-compositor.png"));
    }
}

void symbolSheet() {
    const QStringList names = Symbol::names();
    const int cell = 84;
    const int cols = 5;
    // Division rounded up, so a partly filled last row gets its space: 11 names give (11 + 4) / 5
    // = 3 rows.
    const int rows = (names.size() + cols - 1) / cols;
    QImage image(QSize(cols * cell, rows * cell) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(28, 27, 34));
    QPainter p(&image);
    for (int i = 0; i < names.size(); ++i) {
        // Fills row by row: index 7 is column 2 of row 1, so its cell starts at (168, 84).
        const QRect r((i % cols) * cell, (i / cols) * cell, cell, cell);
        // Each symbol appears small and regular, then large and bold. The small one ends at x 22
        // and the large one runs from 30 to 74, so both fit the 84 wide cell without touching.
        symbol(names[i], 14).paint(p, QRectF(r.x() + 8, r.y() + 10, 14, 14), Qt::white);
        symbol(names[i], 30, QFont::Bold).paint(p, QRectF(r.x() + 30, r.y() + 8, 44, 30), Brand::accent());
        p.setPen(QColor(200, 200, 210));
        p.setFont(systemFont(8.5));
        // Symbol names such as "record.circle.fill" have no spaces, so wrapping must be allowed
        // anywhere for long ones to stay in the cell.
        p.drawText(r.adjusted(2, 46, -2, -2), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                   names[i]);
    }
    save(image, QStringLiteral("kit-symbols.png"));
}

void kitSheet() {
    QWidget panel;
    applyDarkPalette(&panel);
    panel.resize(320, 360);
    // The background follows the session: translucent only if a compositor is running to blend it.
    HudBackground* bg = hudBackground(14, shotWindows().system().compositorRunning());
    pin(bg, &panel);
    // Adding widgets to this layout makes them children of bg, which deletes them; that is why
    // they are created with plain new.
    auto* col = new QVBoxLayout(bg);
    col->setContentsMargins(26, 18, 26, 18);
    col->addWidget(makeLabel(Brand::name, 17, QFont::Bold, Qt::white));
    col->addWidget(sectionHeader(QStringLiteral("Recording")));
    auto* sw = new Switch;
    sw->setChecked(true);
    col->addWidget(formRow(QStringLiteral("Countdown"), sw));
    col->addWidget(formRow(QStringLiteral("A rather long label that gets cut off"), new Switch));
    col->addWidget(divider());
    col->addWidget(new PillButton(QStringLiteral("Start Recording"), Brand::record(),
                                  QStringLiteral("record.circle.fill"), 44, 15));
    auto* hovered = new PillButton(QStringLiteral("Export MP4"), Brand::accent(),
                                   QStringLiteral("square.and.arrow.up"), 32, 13);
    // The panel is not shown, so no pointer can enter it. Sending the enter event by hand puts the
    // button in its hovered look; the same event serves the icon button below.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hovered, &enter);
    col->addWidget(hovered);
    // Covers two cases at once: the disabled look and a symbol name that is not meant to exist.
    auto* disabled =
        new PillButton(QStringLiteral("Disabled"), Brand::accent(), QStringLiteral("no.such.symbol"), 32, 13);
    disabled->setEnabled(false);
    col->addWidget(disabled);
    auto* icons = new QHBoxLayout;
    auto* hoverIcon = new IconButton(QStringLiteral("scissors"), QStringLiteral("Trim"));
    QApplication::sendEvent(hoverIcon, &enter);
    icons->addWidget(new IconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy")));
    icons->addWidget(hoverIcon);
    icons->addWidget(new IconButton(QStringLiteral("folder"), QStringLiteral("Show in Folder")));
    icons->addWidget(new IconButton(QStringLiteral("trash"), QStringLiteral("Trash"), Brand::pink()));
    icons->addStretch();
    col->addLayout(icons);
    col->addStretch();
    save(onBackground(&panel), QStringLiteral("kit-controls.png"));
}
// The real windows on the real screen, over a desktop stand-in: what the X server shows.
void screenShot(QScreen* screen) {
    // Bypasses the window manager to cover the whole screen, and is shown first so that the
    // overlays come up above it.
    QLabel desktop;
    desktop.setWindowFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    desktop.setGeometry(screen->geometry());
    desktop.setPixmap(QPixmap::fromImage(sampleBackground(screen->geometry().size())));
    desktop.show();

    RecordingBar bar(screen, shotWindows());
    bar.update(83, false, true);
    bar.setMicLevel(0.5f);
    bar.show();
    CountdownWindow countdown(screen, shotWindows());
    // A tick of 60 seconds keeps the countdown at its first number during the wait below, which
    // lasts at most about 400 ms.
    countdown.setTickInterval(60 * 1000);
    countdown.run(3, [](bool) {});
    ClickOverlay overlay(screen, nullptr, shotWindows());
    (void)overlay.start(); // no monitor: the ring below is placed by hand
    // Starts from the screen's own corner, since a screen need not begin at (0, 0). At 1920 x 1080
    // from the origin the click is at (480, 360).
    const QPoint click = screen->geometry().topLeft() +
                         QPoint(screen->geometry().width() / 4, screen->geometry().height() / 3);
    overlay.ripple(click, false);
    // Let the windows map and paint, and the ring grow a little.
    QElapsedTimer clock;
    clock.start();
    // Ends when the first ring reaches scale 0.9, or after 400 ms. isEmpty() is tested first
    // because front() needs an element.
    while (clock.elapsed() < 400 && (overlay.rings().isEmpty() || overlay.rings().front().scale < 0.9))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    // Reads the screen from the X server, so stacking and real blending show, unlike the widget
    // rendering in onBackground().
    save(screen->grabWindow(0).toImage(), QStringLiteral("screen-overlays.png"));
    // The countdown is still waiting for its long tick, so it is ended before the windows go out
    // of scope.
    countdown.cancelTapped();
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumora-shots-overlays <output-dir>\n");
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_outDir)) {
        std::fprintf(stderr, "lumora-shots-overlays: couldn't create %s\n", argv[1]);
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    barShots(screen);
    countdownShot(screen);
    ringShot();
    symbolSheet();
    kitSheet();
    // Grabbing the whole screen relies on X11. On another Qt platform this picture is skipped and
    // the exit status stays 0.
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        screenShot(screen);
    return 0;
}
