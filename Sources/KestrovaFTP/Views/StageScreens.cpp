#include "KestrovaFTP/Views/StageScreens.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShortcut>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/BrowserColours.h"
#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/PromptTexts.h"

namespace Kestrova {

namespace {

QPalette darkPalette(QPalette palette)
{
    palette.setColor(QPalette::Window, BrowserColours::stageBackground());
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Base, QColor(0x16, 0x1d, 0x31));
    palette.setColor(QPalette::Button, QColor(0x22, 0x2a, 0x42));
    palette.setColor(QPalette::PlaceholderText, BrowserColours::steel());
    palette.setColor(QPalette::Highlight, BrowserColours::kestrovaBlue());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

QLabel* label(const QString& text, qreal pointSize, QFont::Weight weight, const QColor& colour, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    QFont font = result->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    result->setFont(font);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
    return result;
}

} // namespace

void applyPrimaryButtonLook(QPushButton* button)
{
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; border-radius: 8px; padding: 7px 18px; font-weight: 600;"
        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #22c3f2, stop:1 #1a6fe0); }"
        "QPushButton:disabled { background: #3a4560; color: #8090a8; }"
        "QPushButton:pressed { background: #1a6fe0; }"));
    button->setCursor(Qt::PointingHandCursor);
}

void applyGlassButtonLook(QPushButton* button, bool destructive)
{
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: %1; border: 1px solid rgba(255,255,255,60); border-radius: 8px; padding: 7px 16px;"
        " background: rgba(255,255,255,22); }"
        "QPushButton:pressed { background: rgba(255,255,255,40); }")
                              .arg(destructive ? BrowserColours::danger().name() : QStringLiteral("white")));
    button->setCursor(Qt::PointingHandCursor);
}

StageView::StageView(QWidget* content, QWidget* parent) : QWidget(parent), content_(content)
{
    setPalette(darkPalette(palette()));
    setAutoFillBackground(false);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(content_, 0, 0, Qt::AlignCenter);
}

void StageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0, QColor(0x0d, 0x14, 0x2a));
    sky.setColorAt(1, BrowserColours::stageBackground());
    painter.fillRect(rect(), sky);
    // A fixed field of faint stars: the same picture at every repaint.
    QRandomGenerator stars(7);
    painter.setPen(Qt::NoPen);
    const int count = width() * height() / 9000;
    for (int star = 0; star < count; ++star) {
        const int x = int(stars.bounded(qMax(1, width())));
        const int y = int(stars.bounded(qMax(1, height())));
        const int alpha = 40 + int(stars.bounded(120));
        painter.setBrush(QColor(255, 255, 255, int(alpha * 0.85)));
        painter.drawEllipse(QPointF(x, y), 0.8, 0.8);
    }
}

StageCard::StageCard(QWidget* parent) : QFrame(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void StageCard::setWarning(bool warning)
{
    warning_ = warning;
    update();
}

void StageCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 18, 18);
    painter.fillPath(card, QColor(255, 255, 255, 20));
    if (warning_) {
        QColor tint = BrowserColours::danger();
        tint.setAlphaF(0.08f);
        painter.fillPath(card, tint);
        QColor border = BrowserColours::danger();
        border.setAlphaF(0.7f);
        painter.setPen(QPen(border, 1.2));
    } else {
        painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    }
    painter.drawPath(card);
}

ConnectingStage::ConnectingStage(const ServerConfig& config, QWidget* parent)
    : QWidget(parent), cancelButton_(new QPushButton(QStringLiteral("Cancel"), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(22);
    layout->setAlignment(Qt::AlignHCenter);

    auto* mark = new QLabel(this);
    mark->setPixmap(BrowserIcons::tinted(QStringLiteral("folder-remote"), BrowserColours::glowCyan()).pixmap(48, 48));
    mark->setAlignment(Qt::AlignHCenter);
    layout->addWidget(mark, 0, Qt::AlignHCenter);

    auto* texts = new QWidget(this);
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setSpacing(6);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = label(PromptTexts::connectingTitle(config), 13, QFont::DemiBold, Qt::white, texts);
    title->setAlignment(Qt::AlignHCenter);
    auto* subtitle = label(PromptTexts::connectingSubtitle(config), 9, QFont::Normal, BrowserColours::steel(), texts);
    subtitle->setFont(QFont(QStringLiteral("monospace"), 9));
    subtitle->setAlignment(Qt::AlignHCenter);
    textLayout->addWidget(title);
    textLayout->addWidget(subtitle);
    texts->setAccessibleName(QStringLiteral("Connecting to ") + config.host);
    layout->addWidget(texts, 0, Qt::AlignHCenter);

    applyGlassButtonLook(cancelButton_);
    layout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    connect(cancelButton_, &QPushButton::clicked, this, &ConnectingStage::cancelRequested);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &ConnectingStage::cancelRequested);
}

FailureCard::FailureCard(const QString& message, QWidget* parent)
    : StageCard(parent), message_(nullptr), retryButton_(new QPushButton(QStringLiteral("Try Again"), this))
{
    setMaximumWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(16);

    auto* icon = new QLabel(this);
    icon->setPixmap(BrowserIcons::tinted(QStringLiteral("network-offline"), BrowserColours::danger()).pixmap(40, 40));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* heading = label(QStringLiteral("Couldn't connect"), 14, QFont::DemiBold, Qt::white, this);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);

    message_ = label(message, 9.5, QFont::Normal, BrowserColours::steel(), this);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_->setMaximumWidth(440 - 56);
    layout->addWidget(message_);

    applyPrimaryButtonLook(retryButton_);
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    connect(retryButton_, &QPushButton::clicked, this, &FailureCard::retryRequested);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &FailureCard::retryRequested);
    }
}

} // namespace Kestrova
