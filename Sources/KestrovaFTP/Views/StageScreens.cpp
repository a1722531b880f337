/*
 * Builds the dark stage screens shown while a connection is being made or has failed: a centring
 * backdrop, a glass card with an optional warning look, a progress screen and a failure card. The
 * progress screen and the failure card assemble their children in the constructor and then report
 * what the user wants, cancel or retry, through a signal; neither starts or stops a connection
 * itself. A button and its keyboard shortcut emit the same signal, so a listener can't tell them
 * apart.
 */
#include "KestrovaFTP/Views/StageScreens.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/PromptTexts.h"
#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

namespace {

QLabel* label(const QString& text, qreal pointSize, QFont::Weight weight, const QColor& colour, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    // Host names and failure messages can hold any characters, so markup in them is shown as typed
    // instead of being rendered.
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

StageView::StageView(QWidget* content, QWidget* parent) : Theme::SpaceBackground(0.85, parent), content_(content)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // The layout makes the content a child of this view, and the centre alignment leaves it at its
    // own size instead of stretching it over the cell.
    layout->addWidget(content_, 0, 0, Qt::AlignCenter);
}

StageCard::StageCard(QWidget* parent) : Theme::GlassCard(18, false, parent) {}

void StageCard::setWarning(bool warning)
{
    warning_ = warning;
    update();
}

void StageCard::paintEvent(QPaintEvent* event)
{
    if (warning_) {
        // The tint goes under the base card's painting and the border over it. This painter lives
        // in its own block because it must be gone before GlassCard opens another on the same
        // widget.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 18, 18);
        painter.fillPath(card, Theme::withOpacity(Theme::danger(Theme::Appearance::dark), 0.08));
    }
    Theme::GlassCard::paintEvent(event);
    if (warning_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        // The inset of 0.6 is half the 1.2 pen, so the whole stroke stays inside the widget: on a
        // card 200 wide the left line runs at 0.6 and covers 0 to 1.2. The radius repeats the 18
        // given to GlassCard.
        card.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 18, 18);
        painter.setPen(QPen(Theme::withOpacity(Theme::danger(Theme::Appearance::dark), 0.7), 1.2));
        painter.drawPath(card);
    }
}

ConnectingStage::ConnectingStage(const ServerConfig& config, QWidget* parent)
    : QWidget(parent), cancelButton_(new Theme::GlassButton(QStringLiteral("Cancel"), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(22);
    layout->setAlignment(Qt::AlignHCenter);

    layout->addWidget(new Theme::ConnectingKestrova(this), 0, Qt::AlignHCenter);

    auto* texts = new QWidget(this);
    auto* textLayout = new QVBoxLayout(texts);
    textLayout->setSpacing(6);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = label(PromptTexts::connectingTitle(config), 13, QFont::DemiBold, Qt::white, texts);
    title->setAlignment(Qt::AlignHCenter);
    auto* subtitle = label(PromptTexts::connectingSubtitle(config), 9, QFont::Normal, Theme::steel(), texts);
    // Replaces the whole font that label() set, so the size of 9 has to be given again.
    subtitle->setFont(QFont(QStringLiteral("monospace"), 9));
    subtitle->setAlignment(Qt::AlignHCenter);
    textLayout->addWidget(title);
    textLayout->addWidget(subtitle);
    texts->setAccessibleName(QStringLiteral("Connecting to ") + config.host);
    layout->addWidget(texts, 0, Qt::AlignHCenter);

    layout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    connect(cancelButton_, &QPushButton::clicked, this, &ConnectingStage::cancelRequested);
    // Window scope lets Escape work wherever the focus is in the window; as a child of the stage,
    // the shortcut goes away with it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &ConnectingStage::cancelRequested);
}

FailureCard::FailureCard(const QString& message, QWidget* parent)
    : StageCard(parent), message_(nullptr), retryButton_(new Theme::PrimaryButton(QStringLiteral("Try Again"), this))
{
    setMaximumWidth(440);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(16);

    auto* icon = new QLabel(this);
    const QColor danger = Theme::danger(Theme::Appearance::dark);
    icon->setPixmap(BrowserIcons::tinted(QStringLiteral("network-offline"), danger).pixmap(30, 30));
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(64, 64);
    const QColor circle = Theme::withOpacity(danger, 0.14);
    // A radius of 32 on the fixed 64 square gives a full circle.
    icon->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 32px;")
                            .arg(circle.red())
                            .arg(circle.green())
                            .arg(circle.blue())
                            .arg(circle.alpha()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* heading = label(QStringLiteral("Couldn't connect"), 14, QFont::DemiBold, Qt::white, this);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);

    message_ = label(message, 9.5, QFont::Normal, Theme::steel(), this);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A wrapping label asks for a narrow column of its own; a long text takes the card's whole
    // width (440 points less the padding) before it wraps, a short one only what it needs.
    const int textWidth = 440 - 56;
    message_->setMaximumWidth(textWidth);
    // Measured with the label's final font, so this must follow the call to label(). A message 200
    // wide gets a minimum of 202; one 900 wide is held to 384 and wraps.
    message_->setMinimumWidth(std::min(textWidth, message_->fontMetrics().horizontalAdvance(message) + 2));
    layout->addWidget(message_);

    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    connect(retryButton_, &QPushButton::clicked, this, &FailureCard::retryRequested);
    // Return and the keypad's Enter are separate keys, so each needs its own shortcut.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &FailureCard::retryRequested);
    }
}

} // namespace Kestrova
