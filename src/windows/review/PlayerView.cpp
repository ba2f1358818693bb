#include "windows/review/PlayerView.h"

#include "platform/playback/PlaybackEngine.h"
#include "ui/Accessibility.h"
#include "ui/UI.h"
#include "windows/review/FilmstripLoader.h"
#include "windows/review/FloatingPanel.h"
#include "windows/review/Scrubber.h"
#include "windows/review/TrimHandle.h"
#include "windows/review/TrimTrack.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {
constexpr qreal kCornerRadius = 12;
constexpr int kPanelMargin = 16;
constexpr int kControlsHeight = 44;
constexpr int kTrimBarHeight = 56;
constexpr int kHideControlsMs = 2500;
constexpr int kFilmstripPictures = 12;
constexpr double kSeekStepSeconds = 5;
constexpr QSize kFilmstripPicture(160, 90);
} // namespace

PlayerView::PlayerView(PlaybackEngine* player, QWidget* parent) : QWidget(parent), m_player(player) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // The window opens with the keyboard here: Space plays, Return exports (the default button).
    setAccessibleName(QStringLiteral("Recording player"));
    setAccessibleKind(this, AccessibleKind::Video);
    setAccessibleDescription(QStringLiteral("Space plays or pauses; the arrow keys go 5 seconds back or on"));
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    buildControls();
    buildTrimBar();
    m_hideControls.setSingleShot(true);
    m_hideControls.setInterval(kHideControlsMs);
    connect(&m_hideControls, &QTimer::timeout, this, &PlayerView::hideControlsUnlessInUse);
    // Tabbing onto a control brings them back as a pointer does.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_controls->isAncestorOf(now))
            showControls();
    });
    connect(m_player, &PlaybackEngine::frameChanged, this, qOverload<>(&QWidget::update));
    connect(m_player, &PlaybackEngine::positionChanged, this, &PlayerView::refreshTime);
    connect(m_player, &PlaybackEngine::playingChanged, this, &PlayerView::refreshPlaying);
}

void PlayerView::buildControls() {
    m_controls = new FloatingPanel(this);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(10, 6, 14, 6);
    row->setSpacing(10);
    m_playButton = new IconButton(QStringLiteral("play.fill"), QStringLiteral("Play"), Qt::white, 30);
    m_elapsed = makeLabel(formatDuration(0), 11.5, QFont::DemiBold, primaryLabelColor());
    // Digits of equal width keep the label from changing size, and the scrubber beside it from
    // shifting, as the time runs.
    m_elapsed->setFont(monospacedDigitFont(11.5, QFont::DemiBold));
    m_scrubber = new Scrubber;
    m_total = makeLabel(formatDuration(0), 11.5, QFont::DemiBold, secondaryLabelColor());
    m_total->setFont(monospacedDigitFont(11.5, QFont::DemiBold));
    row->addWidget(m_playButton);
    row->addWidget(m_elapsed);
    row->addWidget(m_scrubber, 1);
    row->addWidget(m_total);
    connect(m_playButton, &QAbstractButton::clicked, this, [this] {
        m_player->togglePlay();
        // Takes the focus back from the button, so that Space and the arrow keys reach
        // keyPressEvent() and the focus test in the hide timer does not keep the controls up.
        setFocus();
    });
    connect(m_scrubber, &Scrubber::seekRequested, this, [this](double seconds) { m_player->seek(seconds); });
}

void PlayerView::buildTrimBar() {
    m_trimBar = new FloatingPanel(this);
    auto* row = new QHBoxLayout(m_trimBar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_trimTrack = new TrimTrack;
    m_trimTimes = makeLabel(QString(), 11.5, QFont::DemiBold, primaryLabelColor());
    m_trimTimes->setFont(monospacedDigitFont(11.5, QFont::DemiBold));
    m_trimCancel = new QPushButton(QStringLiteral("Cancel"));
    m_trimConfirm = new PillButton(QStringLiteral("Trim"), systemYellow().darker(135), QString(), 28, 13);
    m_trimConfirm->setFixedWidth(72);
    row->addWidget(m_trimTrack, 1);
    row->addWidget(m_trimTimes);
    row->addWidget(m_trimCancel);
    row->addWidget(m_trimConfirm);
    m_trimBar->hide();
    connect(m_trimCancel, &QPushButton::clicked, this, &PlayerView::cancelTrimming);
    connect(m_trimConfirm, &QPushButton::clicked, this, &PlayerView::confirmTrimming);
    // Pausing comes first so that playback does not run on from the frame being inspected. The
    // seek only previews: the item's in- and out-points stay as they were until confirmTrimming().
    connect(m_trimTrack, &TrimTrack::handleMoved, this, [this](TrimTrack::Handle, const MediaTime& time) {
        // The frame under the handle, live.
        m_player->pause();
        m_player->seek(time.seconds());
    });
    connect(m_trimTrack, &TrimTrack::rangeChanged, this, [this] {
        m_trimTimes->setText(formatDuration(m_trimTrack->in().seconds()) + QStringLiteral(" \u2013 ") +
                             formatDuration(m_trimTrack->out().seconds()));
    });
    connect(m_player, &PlaybackEngine::positionChanged, m_trimTrack, &TrimTrack::setPlayhead);
}

QPushButton* PlayerView::trimConfirmButton() const { return m_trimConfirm; }
QWidget* PlayerView::controls() const { return m_controls; }
QWidget* PlayerView::trimBar() const { return m_trimBar; }

QString PlayerView::timeText() const { return m_elapsed->text() + QStringLiteral(" / ") + m_total->text(); }

// A missing item or an invalid duration counts as 0 seconds, and without an item the controls are
// disabled. The given item replaces the stored one whole, including its trim points.
void PlayerView::setItem(std::optional<PlayerItem> item, const QString& path) {
    m_item = item;
    m_path = path;
    double duration = item && item->duration.isValid() ? item->duration.seconds() : 0;
    m_scrubber->setDuration(duration);
    m_total->setText(formatDuration(duration));
    m_trimTrack->setDuration(item ? item->duration : MediaTime::zero());
    refreshTime(m_player->position());
    m_controls->setEnabled(item.has_value());
}

void PlayerView::setFrameRate(double framesPerSecond) {
    // A take of a still screen has few frames: a step is never longer than a frame at the
    // lowest rate Lumora records at.
    constexpr double kLeastFramesPerSecond = 30;
    if (framesPerSecond > 0)
        m_trimTrack->setFrameDuration(MediaTime::fromSeconds(1.0 / std::max(framesPerSecond, kLeastFramesPerSecond), 1'000'000));
}

// Also false while a trim is already running, so a second request cannot replace the waiting
// callback.
bool PlayerView::canBeginTrimming() const {
    return m_item && m_item->duration.isValid() && m_item->duration.seconds() > 0 && !isTrimming();
}

void PlayerView::beginTrimming(TrimCompletion completion) {
    if (!canBeginTrimming())
        return;
    m_trimCompletion = std::move(completion);
    m_positionBeforeTrim = m_player->position();
    m_player->pause();
    MediaTime in = m_item->reversePlaybackEndTime.isValid() ? m_item->reversePlaybackEndTime : MediaTime::zero();
    MediaTime out = m_item->forwardPlaybackEndTime.isValid() ? m_item->forwardPlaybackEndTime : m_item->duration;
    m_trimTrack->setRange(in, out);
    m_trimTrack->setPlayhead(m_player->position());
    if (!m_filmstrip && !m_path.isEmpty() && m_player->hasVideo()) {
        m_filmstrip = new FilmstripLoader(this);
        connect(m_filmstrip, &FilmstripLoader::pictureReady, m_trimTrack, &TrimTrack::setFilmstripPicture);
        m_trimTrack->setFilmstripSize(kFilmstripPictures);
        m_filmstrip->load(m_path, m_item->duration.seconds(), kFilmstripPictures, kFilmstripPicture);
    }
    m_controls->hide();
    m_trimBar->show();
    layoutPanels();
    // The keyboard goes on from the start handle; the focus comes back where it was after.
    m_focusBeforeTrim = QApplication::focusWidget();
    m_trimTrack->handleWidget(TrimTrack::Handle::In)->setFocus(Qt::OtherFocusReason);
}

void PlayerView::confirmTrimming() {
    if (!isTrimming())
        return;
    // The item keeps the exact media times for whoever reads currentItem(); the engine and the
    // scrubber get the same range in seconds. The bounds are set before the seek, so playback
    // resumes from the new in-point under the new limits.
    m_item->reversePlaybackEndTime = m_trimTrack->in();
    m_item->forwardPlaybackEndTime = m_trimTrack->out();
    m_player->setBounds(m_trimTrack->in().seconds(), m_trimTrack->out().seconds());
    m_scrubber->setKeptRange(m_trimTrack->in().seconds(), m_trimTrack->out().seconds());
    m_player->seek(m_trimTrack->in().seconds());
    endTrimming(true);
}

void PlayerView::cancelTrimming() {
    if (!isTrimming())
        return;
    // Only the position needs restoring: the item, the bounds and the kept range are not touched
    // while handles move.
    m_player->seek(m_positionBeforeTrim);
    endTrimming(false);
}

void PlayerView::endTrimming(bool confirmed) {
    TrimCompletion completion = std::move(m_trimCompletion);
    m_trimCompletion = nullptr;
    const bool focusWasOnTheBar = m_trimBar->isAncestorOf(QApplication::focusWidget());
    m_trimBar->hide();
    m_controls->show();
    layoutPanels();
    if (focusWasOnTheBar || !QApplication::focusWidget()) {
        QWidget* back = m_focusBeforeTrim && m_focusBeforeTrim->isVisible() ? m_focusBeforeTrim.data() : m_playButton;
        back->setFocus(Qt::OtherFocusReason);
    }
    if (completion)
        completion(confirmed);
}

void PlayerView::refreshTime(double position) {
    m_elapsed->setText(formatDuration(position));
    m_scrubber->setPosition(position);
}

// Starting playback begins the hide countdown through showControls(); pausing stops it, so the
// controls stay up.
void PlayerView::refreshPlaying(bool playing) {
    m_playButton->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_playButton->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    showControls();
}

// Each call restarts the countdown, so the controls hide only after a full interval without mouse
// movement. During a trim it does nothing, which keeps the controls from appearing over the trim
// bar.
void PlayerView::showControls() {
    if (isTrimming())
        return;
    m_controls->show();
    if (m_player->isPlaying())
        m_hideControls.start();
    else
        m_hideControls.stop();
}

void PlayerView::hideControlsUnlessInUse() {
    if (!m_player->isPlaying() || isTrimming() || m_controls->isHidden())
        return;
    if (m_scrubber->isDragging() || m_controls->underMouse()) {
        m_hideControls.start();
        return;
    }
    // Keyboard focus on a control that goes would fall to the next window control: it stays
    // with the picture, where Space, the arrows and Tab still answer and bring the controls back.
    const QWidget* focused = QApplication::focusWidget();
    if (focused && m_controls->isAncestorOf(focused))
        setFocus(Qt::OtherFocusReason);
    m_controls->hide();
}

// The controls stop growing at 640 and are centred, while the trim bar takes the full width for
// finer handle steps. In an 824 by 460 view the controls sit at x 92, y 400, and the trim bar is
// 792 wide at y 388.
void PlayerView::layoutPanels() {
    int width = std::min(this->width() - 2 * kPanelMargin, 640);
    int x = (this->width() - width) / 2;
    m_controls->setGeometry(x, height() - kControlsHeight - kPanelMargin, width, kControlsHeight);
    int trimWidth = this->width() - 2 * kPanelMargin;
    m_trimBar->setGeometry(kPanelMargin, height() - kTrimBarHeight - kPanelMargin, trimWidth, kTrimBarHeight);
}

void PlayerView::resizeEvent(QResizeEvent*) { layoutPanels(); }

void PlayerView::mouseMoveEvent(QMouseEvent*) { showControls(); }

void PlayerView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    showControls();
}

void PlayerView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hideControls.stop();
    hideControlsUnlessInUse();
}

void PlayerView::mousePressEvent(QMouseEvent* event) {
    pointerTookFocus(this);
    setFocus();
    QWidget::mousePressEvent(event);
}

void PlayerView::keyPressEvent(QKeyEvent* event) {
    showControls();
    if (event->key() == Qt::Key_Space && !isTrimming() && m_item) {
        m_player->togglePlay();
        return;
    }
    if (event->key() == Qt::Key_Escape && isTrimming()) {
        cancelTrimming();
        return;
    }
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && !isTrimming() && m_item &&
        event->modifiers() == Qt::NoModifier) {
        const double step = event->key() == Qt::Key_Left ? -kSeekStepSeconds : kSeekStepSeconds;
        m_player->seek(std::max(0.0, m_player->position() + step));
        showControls();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlayerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), Qt::black);
    const QImage& frame = m_player->currentFrame();
    if (!frame.isNull()) {
        // The picture fits the view with its aspect kept; the rest stays black.
        QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
        QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, frame);
    }
    if (showsFocusRing(this))
        drawFocusRing(painter, QRectF(rect()), kCornerRadius);
}
