#include "ui/AlertDialog.h"

#include "ui/Accessibility.h"
#include "ui/Brand.h"
#include "ui/Palette.h"
#include "ui/PillButton.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kMargin = 22;

QLabel* makeText(const QString& text, qreal size, QFont::Weight weight, const QColor& color) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}
} // namespace

AlertDialog::AlertDialog(const QString& title, const QString& message, const QString& path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(title);
    applyDarkPalette(this);
    setAutoFillBackground(true);
    setAccessibleKind(this, AccessibleKind::Dialog);

    m_title = makeText(title, 14, QFont::Bold, primaryLabelColor());
    setAccessibleKind(m_title, AccessibleKind::Heading);
    m_message = makeText(message, 12, QFont::Normal, secondaryLabelColor());
    m_ok = new PillButton(QStringLiteral("OK"), Brand::accent(), QString(), 30, 13);
    m_ok->setMinimumWidth(88);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, 18);
    column->setSpacing(8);
    column->addWidget(m_title);
    column->addWidget(m_message);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    if (!path.isEmpty()) {
        const QString shown = QDir::toNativeSeparators(path);
        auto* pathLine = makeText(shown, 12, QFont::Normal, primaryLabelColor());
        // The path can be selected and copied by hand too; it breaks anywhere, not only at spaces.
        pathLine->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pathLine->setWordWrap(true);
        pathLine->setObjectName(QStringLiteral("path"));
        column->addWidget(pathLine);
        m_copy = new QPushButton(QStringLiteral("Copy Path"));
        m_copy->setAutoDefault(false);
        m_copy->setMinimumHeight(30);
        connect(m_copy, &QPushButton::clicked, this, [shown] { QGuiApplication::clipboard()->setText(shown); });
        buttons->addWidget(m_copy);
    }
    buttons->addWidget(m_ok);
    column->addSpacing(8);
    column->addLayout(buttons);

    setFixedWidth(neededWidth());
    m_ok->setFocus();
}

int AlertDialog::neededWidth() const {
    // The title bar uses the desktop's title font, a little larger and bolder than ours.
    QFont barFont = font();
    barFont.setBold(true);
    barFont.setPointSizeF(barFont.pointSizeF() * 1.15);
    const int forWindowTitle = QFontMetrics(barFont).horizontalAdvance(windowTitle()) + kTitleBarRoom;
    const int forTitle = QFontMetrics(m_title->font()).horizontalAdvance(m_title->text()) + 2 * kMargin + 4;
    int forLines = 0;
    // Each line of the message on one row where it can, up to the widest an alert gets.
    for (const QString& line : m_message->text().split(QLatin1Char('\n')))
        forLines = std::max(forLines, QFontMetrics(m_message->font()).horizontalAdvance(line) + 2 * kMargin + 4);
    return std::clamp(std::max({forWindowTitle, forTitle, forLines, kMinimumWidth}), kMinimumWidth, kMaximumWidth);
}

QString AlertDialog::title() const { return m_title->text(); }
QString AlertDialog::message() const { return m_message->text(); }
QPushButton* AlertDialog::okButton() const { return m_ok; }
