#include "windows/review/ReviewWindow.h"

#include "platform/base/MainQueue.h"
#include "platform/export/MovieProbe.h"
#include "windows/review/ExportsInFlight.h"
#include "platform/playback/PlaybackEngine.h"
#include "ui/Accessibility.h"
#include "ui/ScreenFit.h"
#include "ui/UI.h"
#include "windows/review/PlayerView.h"
#include "windows/review/ReviewTexts.h"
#include "windows/review/TrimRange.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kProgressIntervalMs = 200;
constexpr qreal kExportFontSize = 13;
constexpr int kMargin = 18;
constexpr int kBarSpacing = 8;
const QString kExportTitle = QStringLiteral("Export MP4");
} // namespace

ReviewWindow::ReviewWindow(const QString& url, ReviewServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), m_url(url), m_services(std::move(services)) {
    m_player = new PlaybackEngine(m_services.makeAudioOutput ? m_services.makeAudioOutput() : nullptr, this);
    m_playerView = new PlayerView(m_player);
    if (m_player->open(m_url))
        m_playerView->setItem(PlayerItem{MediaTime::fromSeconds(m_player->duration(), 1'000'000)}, m_url);
    m_info = makeLabel(QString(), 11.5);
    m_trimLabel = makeLabel(QString(), 11.5, QFont::Normal, Brand::pink());
    // The drop line may run to two lines at the window's least width; it wraps rather than
    // losing its end.
    m_dropsLabel = new QLabel;
    m_dropsLabel->setFont(m_info->font());
    m_dropsLabel->setPalette(m_info->palette());
    m_dropsLabel->setTextFormat(Qt::PlainText);
    m_dropsLabel->setWordWrap(true);
    m_dropsLabel->hide();
    m_exportButton = new PillButton(kExportTitle, Brand::accent(), QStringLiteral("square.and.arrow.up"), 32,
                                    kExportFontSize);

    setWindowTitle(QFileInfo(m_url).completeBaseName());
    resize(860, 600);
    setMinimumSize(620, 420);
    applyDarkPalette(this);

    auto* windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    HudBackground* content = hudBackground(0, m_services.composited);
    windowLayout->addWidget(content);

    // The window manager draws the title bar above the content: no band is left for one.
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(kMargin, kMargin, kMargin, 16);
    stack->setSpacing(14);
    stack->addWidget(m_playerView, 1);

    m_textBlock = new QWidget;
    auto* text = new QVBoxLayout(m_textBlock);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    m_heading = makeLabel(QStringLiteral("Your recording is ready"), 15, QFont::Bold, primaryLabelColor());
    setAccessibleKind(m_heading, AccessibleKind::Heading);
    text->addWidget(m_heading);
    text->addWidget(m_info);
    text->addWidget(m_trimLabel);
    text->addWidget(m_dropsLabel);

    m_buttons = new QWidget;
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(kBarSpacing);
    buttons->addStretch(1);
    buttons->addWidget(tool(QStringLiteral("Trim"), QStringLiteral("scissors"), &ReviewWindow::trimTapped), 0, Qt::AlignVCenter);
    buttons->addWidget(tool(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), &ReviewWindow::copyTapped), 0, Qt::AlignVCenter);
    buttons->addWidget(tool(QStringLiteral("Show in Folder"), QStringLiteral("folder"), &ReviewWindow::revealTapped), 0,
                       Qt::AlignVCenter);
    QPushButton* remove = tool(QStringLiteral("Delete"), QStringLiteral("trash"), &ReviewWindow::deleteTapped);
    QPalette red = remove->palette();
    red.setColor(QPalette::ButtonText, destructiveButtonTextColor());
    remove->setPalette(red);
    if (Symbol trash = symbol(QStringLiteral("trash"), 12); !trash.isNull())
        remove->setIcon(trash.icon(destructiveButtonTextColor()));
    buttons->addWidget(remove, 0, Qt::AlignVCenter);
    // 140 wide, or wider where the system font needs more room for the longest title.
    m_exportButton->setTitle(ReviewTexts::exportingTitle(1.0f), kExportFontSize);
    int widest = m_exportButton->sizeHint().width();
    m_exportButton->setTitle(kExportTitle, kExportFontSize);
    m_exportButton->setFixedWidth(std::max(140, widest));
    connect(m_exportButton, &QPushButton::clicked, this, &ReviewWindow::exportTapped);
    buttons->addWidget(m_exportButton, 0, Qt::AlignVCenter);

    m_bar = new QBoxLayout(QBoxLayout::LeftToRight);
    m_bar->setSpacing(kBarSpacing);
    // Both sit on the bar's bottom edge, which stays put: a text that grows pushes the block up
    // into the picture's room, never the buttons about.
    m_bar->addWidget(m_textBlock, 0, Qt::AlignBottom);
    m_bar->addWidget(m_buttons, 1, Qt::AlignBottom);
    stack->addLayout(m_bar);

    WindowKeys* keys = WindowKeys::of(this);
    keys->setDefaultButton(m_exportButton);
    keys->setEscapeAction([this] {
        if (m_playerView->isTrimming())
            m_playerView->cancelTrimming();
    });
    m_playerView->setFocus();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setMinimumSize(ScreenFit::within(minimumSize(), area));
        resize(ScreenFit::within(size(), area));
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    fitBar();
    loadInfo();
}

bool ReviewWindow::isBarStacked() const {
    return m_bar->direction() == QBoxLayout::TopToBottom;
}

void ReviewWindow::fitBar() {
    // Side by side while the texts fit beside the buttons, else the texts go on a row of their
    // own above them, so that neither the title nor a message is cut off at the minimum size.
    int texts = 0;
    for (const Label* label : {m_heading, m_info, m_trimLabel})
        texts = std::max(texts, label->sizeHint().width());
    // The drop line counts at its width on one line; on a row of its own it wraps if it must.
    const int dropsLine =
        m_dropsLabel->isHidden() ? 0 : m_dropsLabel->fontMetrics().horizontalAdvance(m_dropsLabel->text()) + 2;
    texts = std::max(texts, dropsLine);
    const int needed = texts + kBarSpacing + m_buttons->sizeHint().width();
    const int available = width() - 2 * kMargin;
    const bool stacked = needed > available;
    m_bar->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_dropsLabel->setMinimumWidth(stacked ? 0 : dropsLine);
}

// Messages go through here rather than straight to the label, since a longer text may no longer
// fit beside the buttons.
void ReviewWindow::setMessage(const QString& text) {
    m_trimLabel->setText(text);
    fitBar();
}

void ReviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitBar();
}

// The callback holds only the path, not the window, so it can still show the alert if the window
// is gone by then.
void ReviewWindow::reveal(const QString& file) {
    m_services.desktop.revealer->reveal(file, [file](bool shown) {
        if (!shown)
            showPathAlert(QStringLiteral("Could not show the file"),
                          QStringLiteral("No file manager could be opened. The file is at:"), file);
    });
}

ReviewWindow::~ReviewWindow() {
    // Destroying a std::thread that is still joinable ends the program, so the destructor waits
    // for the probe to finish.
    if (m_infoThread.joinable())
        m_infoThread.join();
    // The export session (a member) is cancelled and joined as it is destroyed; its partial
    // output goes with it.
}

QPushButton* ReviewWindow::tool(const QString& title, const QString& symbolName, void (ReviewWindow::*action)()) {
    auto* button = new QPushButton(title);
    // The title doubles as the object name, which is how toolButton() finds the button; two
    // buttons with one title could not be told apart.
    button->setObjectName(title);
    Symbol image = symbol(symbolName, 12);
    if (!image.isNull())
        button->setIcon(image.icon(palette().color(QPalette::ButtonText)));
    button->setIconSize(QSize(14, 14));
    button->setMinimumHeight(30);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, action);
    return button;
}

QPushButton* ReviewWindow::toolButton(const QString& title) const { return findChild<QPushButton*>(title); }

void ReviewWindow::loadInfo() {
    QPointer<ReviewWindow> self(this);
    QString path = m_url;
    m_infoThread = std::thread([self, path] {
        const MovieFacts facts = probeMovie(path);
        QString line = ReviewTexts::summaryLine(facts, ReviewTexts::fileSize(path));
        MainQueue::post([self, line, frames = facts.videoFrames, rate = facts.frameRate] {
            if (!self)
                return;
            if (rate)
                self->m_playerView->setFrameRate(*rate);
            self->m_info->setText(line);
            self->m_framesInFile = frames;
            self->m_infoLoaded = true;
            self->refreshDrops();
            self->fitBar();
        });
    });
}

void ReviewWindow::showDrops(const DropCounts& drops) {
    m_drops = drops;
    refreshDrops();
}

void ReviewWindow::refreshDrops() {
    const QString message = ReviewTexts::droppedMessage(m_drops, m_framesInFile);
    m_dropsLabel->setText(message);
    m_dropsLabel->setVisible(!message.isEmpty());
    fitBar();
}

void ReviewWindow::trimTapped() {
    // Checked before the default button changes: beginTrimming() would return without calling the
    // completion, and Enter would stay tied to the hidden Trim button.
    if (!m_playerView->canBeginTrimming())
        return;
    QPointer<ReviewWindow> self(this);
    // While trimming, Enter confirms the trim rather than exporting.
    WindowKeys::of(this)->setDefaultButton(m_playerView->trimConfirmButton());
    m_playerView->beginTrimming([self](bool confirmed) {
        if (!self)
            return;
        // Runs after a cancel as well as a confirm, so Enter goes back to exporting either way.
        WindowKeys::of(self)->setDefaultButton(self->m_exportButton);
        if (!confirmed)
            return;
        std::optional<TimeRange> range = trimRange(self->m_playerView->currentItem());
        if (!range)
            return; // the whole recording is kept: nothing changes
        self->setMessage(ReviewTexts::trimmedMessage(*range));
        // An earlier export no longer matches the new range. Forgetting it makes the button export
        // again instead of showing the old file, and Copy and Show in Folder go back to the
        // recording.
        self->m_exportedURL.reset();
        self->m_exportButton->setTitle(kExportTitle, kExportFontSize);
    });
}

void ReviewWindow::exportTapped() {
    if (m_exportedURL) {
        reveal(*m_exportedURL);
        return;
    }
    if (m_exportSession)
        return;
    std::optional<TimeRange> range = trimRange(m_playerView->currentItem());
    QString out = ReviewTexts::exportDestination(m_url, range.has_value());
    ExportRequest request;
    request.source = m_url;
    request.destination = out;
    request.range = range;
    std::unique_ptr<ExportSession> session = m_services.exporter ? m_services.exporter->makeSession(request) : nullptr;
    if (!session)
        return;
    m_exportSession = std::move(session);
    m_exportDestination = out;
    m_exportButton->setEnabled(false);
    m_exportButton->setTitle(ReviewTexts::exportingTitle(0), kExportFontSize);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &ReviewWindow::refreshProgress);
    m_progressTimer->start();

    ExportSession* started = m_exportSession.get();
    QPointer<ReviewWindow> self(this);
    // An older export of the same name is replaced only by the rename that completes this one.
    std::weak_ptr<ExportsInFlight> exports = m_services.exports;
    started->start([self, started, out, exports](const ExportOutcome& done) {
        MainQueue::post([self, started, done, out, exports] {
            if (self && !self->m_closed)
                self->exportFinished(started, done, out);
            else if (const std::shared_ptr<ExportsInFlight> registry = exports.lock())
                registry->finished(started, done);
        });
    });
}

void ReviewWindow::refreshProgress() {
    if (m_exportSession)
        m_exportButton->setTitle(ReviewTexts::exportingTitle(m_exportSession->progress()), kExportFontSize);
}

void ReviewWindow::exportFinished(ExportSession* session, const ExportOutcome& outcome, const QString& out) {
    if (session != m_exportSession.get())
        return;
    if (m_progressTimer) {
        m_progressTimer->stop();
        m_progressTimer->deleteLater();
        m_progressTimer = nullptr;
    }
    m_exportButton->setEnabled(true);
    m_exportSession.reset();
    if (outcome.status == ExportStatus::Completed) {
        m_exportedURL = out;
        m_exportButton->setTitle(QStringLiteral("Show MP4"), kExportFontSize);
        const bool shortened = outcome.shortfall.has_value();
        if (shortened)
            setMessage(ReviewTexts::shortExportMessage(*outcome.shortfall));
        // Unasked for, so a failure is no alert: the message line says where the file went
        // (unless it already tells that the export came out short).
        QPointer<ReviewWindow> self(this);
        m_services.desktop.revealer->reveal(out, [self, out, shortened](bool shown) {
            if (!shown && !shortened && self && !self->m_closed)
                self->setMessage(ReviewTexts::savedMessage(out));
        });
        return;
    }
    m_exportButton->setTitle(kExportTitle, kExportFontSize);
    QString message = outcome.error && !outcome.error->message.isEmpty() ? outcome.error->message
                                                                          : QStringLiteral("Unknown error");
    showAlert(QStringLiteral("Export failed"), message);
}

void ReviewWindow::copyTapped() {
    // The exported file is preferred once there is one, else the recording itself. A confirmed
    // trim changes neither until it has been exported.
    QString file = m_exportedURL.value_or(m_url);
    m_services.desktop.clipboard->copyFile(file);
    setMessage(ReviewTexts::copiedMessage(file));
}

void ReviewWindow::revealTapped() { reveal(m_exportedURL.value_or(m_url)); }

// Asks first in a window-modal sheet. open() returns at once, so the work happens in the finished
// handler, and the sheet deletes itself when it closes. Only the recording goes to the trash; an
// MP4 exported earlier stays where it is.
void ReviewWindow::deleteTapped() {
    auto* sheet = new QMessageBox(this);
    sheet->setObjectName(QStringLiteral("deleteSheet"));
    sheet->setText(QStringLiteral("Move this recording to the Trash?"));
    sheet->setInformativeText(QFileInfo(m_url).fileName());
    QPushButton* move = sheet->addButton(QStringLiteral("Move to Trash"), QMessageBox::AcceptRole);
    sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    sheet->setDefaultButton(move);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QMessageBox::finished, this, [this, sheet, move] {
        // The handler runs however the sheet ends, so the pressed button is compared to tell a
        // confirmation from a cancel.
        if (sheet->clickedButton() != move)
            return;
        // Playback stops before the file is moved. The close() below then runs windowWillClose(),
        // which also cancels a running export of this recording.
        m_player->pause();
        m_services.desktop.trash->moveToTrash(m_url); // a failure is ignored: the window closes anyway
        close();
    });
    sheet->open();
}

void ReviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden window that is not playing has nothing to decode for.
    m_player->releaseIdle();
}

void ReviewWindow::closeEvent(QCloseEvent* event) {
    windowWillClose();
    event->accept();
}

void ReviewWindow::windowWillClose() {
    if (m_closed)
        return;
    m_closed = true;
    m_player->pause();
    if (m_progressTimer) {
        m_progressTimer->stop();
        m_progressTimer->deleteLater();
        m_progressTimer = nullptr;
    }
    // The export goes on without the window; without anyone to keep it, it stops, and the
    // half-written file goes with it.
    if (m_exportSession && m_services.exports)
        m_services.exports->adopt(std::move(m_exportSession), m_exportDestination);
    else if (m_exportSession)
        m_exportSession->cancel();
    if (m_onClose)
        m_onClose(this);
}
