/*
 * Builds the two bars around the file table out of child widgets and paints only their backgrounds
 * itself. The location strip turns a path into a row of crumb buttons, rebuilding the whole row at
 * each setPath, and reports a press through crumbPressed without changing its own path. The status
 * bar keeps its busy and transfer state in the hidden flags of its children, so its getters read
 * the widgets and no separate variable has to be kept in step. Titles, hints and pill wording come
 * from BrowserStatusTexts.
 */
#include "KestrovaFTP/Views/BrowserBars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "KestrovaFTP/Views/BrowserIcons.h"
#include "KestrovaFTP/Views/BrowserStatusTexts.h"
#include "KestrovaFTP/Views/ElidedLabel.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"

namespace Kestrova {

LocationStrip::LocationStrip(ServerProtocol serverProtocol, QString host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), scroll_(new QScrollArea(this)), crumbs_(new QWidget), crumbLayout_(nullptr)
{
    setAccessibleName(QStringLiteral("Location"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 7, 12, 7);
    layout->setSpacing(10);
    layout->addWidget(new Theme::ServerBadge(serverProtocol, 26, this));

    crumbLayout_ = new QHBoxLayout(crumbs_);
    crumbLayout_->setContentsMargins(0, 0, 0, 0);
    crumbLayout_->setSpacing(2);
    crumbs_->setAutoFillBackground(false);
    // Hands ownership of crumbs_, created without a parent, to the scroll area. Its layout is
    // installed before this call, as QScrollArea expects.
    scroll_->setWidget(crumbs_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Hiding the bar does not stop scrolling: its value still moves the view, which setPath uses
    // to reveal the last crumb.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip paints its own background; the crumbs' scroll area only clips them.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    scroll_->setFixedHeight(QFontMetrics(font()).height() + 12);
    layout->addWidget(scroll_, 1);
    // Needs crumbLayout_ and host_ in place; gives the strip a root crumb before the owner sets a
    // path.
    setPath(QStringLiteral("/"));
}

// Chevrons share the same parent but are QLabels, so the type filter skips them. The disabled
// current crumb is included. The pointers last only until the next setPath, which deletes the
// buttons.
QList<QToolButton*> LocationStrip::crumbButtons() const
{
    return crumbs_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly);
}

void LocationStrip::setPath(const QString& path)
{
    // Empties the row from the front. A layout does not own its widgets, so widget and item are
    // deleted separately; for the trailing stretch widget() is null and deleting null does
    // nothing.
    while (QLayoutItem* item = crumbLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor tint = Theme::withOpacity(Theme::kestrovaBlue(), 0.14);
    for (const BrowserStatusTexts::Crumb& crumb : BrowserStatusTexts::crumbs(path, host_)) {
        auto* button = new QToolButton(crumbs_);
        // Qt reads a single ampersand in button text as a shortcut marker, so it is doubled: "R&D"
        // is set as "R&&D" and shows as "R&D".
        button->setText(QString(crumb.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setAutoRaise(true);
        // A disabled button emits no clicked, so the current folder can't be pressed to reload
        // itself.
        button->setEnabled(!crumb.isCurrent);
        button->setAccessibleName(crumb.accessibleName);
        button->setAccessibleDescription(crumb.accessibleHint);
        button->setToolTip(crumb.path);
        QFont font = button->font();
        font.setWeight(crumb.isCurrent ? QFont::DemiBold : QFont::Normal);
        button->setFont(font);
        // The alpha goes in as QColor's 0 to 255 integer, the same scale as the 40 in the hover
        // rule.
        button->setStyleSheet(crumb.isCurrent
                ? QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 3px 6px; color: palette(window-text);"
                                 " background: rgba(%1,%2,%3,%4); }")
                      .arg(tint.red())
                      .arg(tint.green())
                      .arg(tint.blue())
                      .arg(tint.alpha())
                : QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 3px 6px; color: palette(placeholder-text); }"
                                 "QToolButton:hover { background: rgba(127,127,127,40); }"));
        // Copied so that the lambda owns its string; crumb refers into a list that is gone once
        // the loop ends.
        const QString target = crumb.path;
        connect(button, &QToolButton::clicked, this, [this, target] { emit crumbPressed(target); });
        crumbLayout_->addWidget(button);
        if (crumb.hasChevron) {
            auto* chevron = new QLabel(QStringLiteral("›"), crumbs_);
            chevron->setAccessibleName(QString());
            QPalette chevronPalette = chevron->palette();
            chevronPalette.setColor(QPalette::WindowText, Theme::withOpacity(palette().color(QPalette::WindowText), 0.35));
            chevron->setPalette(chevronPalette);
            crumbLayout_->addWidget(chevron);
        }
    }
    // Takes up the spare width, so short paths stay packed to the left.
    crumbLayout_->addStretch(1);
    // The deepest crumb stays in view.
    QTimer::singleShot(0, scroll_, [scroll = scroll_] {
        // Runs from the event loop, since the scroll range does not yet cover the new crumbs while
        // setPath is still running. With scroll_ as context, the call is dropped if the scroll
        // area is destroyed first.
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    });
}

void LocationStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::raised(palette()));
    // A half-unit line along the bottom edge: at height 40 it starts at 39.5, which is one
    // physical pixel on a display scaled by two.
    painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), Theme::withOpacity(palette().color(QPalette::WindowText), 0.2));
}

BrowserStatusBar::BrowserStatusBar(ServerProtocol serverProtocol, QWidget* parent)
    : QWidget(parent), pill_(nullptr), spinner_(new Theme::SwirlProgress(std::nullopt, this)), text_(new ElidedLabel(this)),
      transfers_(new QToolButton(this))
{
    setAccessibleName(QStringLiteral("Status"));
    const BrowserStatusTexts::SecurityPill pill = BrowserStatusTexts::securityPill(serverProtocol);
    // The protocol alone decides this, and it is fixed for the bar's lifetime: a warning tint gets
    // the open lock, any other the closed one.
    const bool warning = pill.tint == BrowserStatusTexts::SecurityPill::Tint::warning;
    pill_ = new Theme::Pill(pill.text, warning ? Theme::warning(palette()) : Theme::success(palette()),
        warning ? Theme::Symbol::lockOpen : Theme::Symbol::lockClosed, this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    layout->addWidget(pill_);
    spinner_->setFixedWidth(48);
    spinner_->hide();
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    QFont small = text_->font();
    // Scales the default size by 11.5/13, so a 13 point font becomes 11.5 and other defaults
    // shrink in proportion.
    small.setPointSizeF(small.pointSizeF() * 11.5 / 13);
    text_->setFont(small);
    QPalette textPalette = text_->palette();
    textPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    text_->setPalette(textPalette);
    layout->addWidget(text_, 1);

    transfers_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    transfers_->setAutoRaise(true);
    transfers_->setToolTip(QStringLiteral("Show transfers"));
    transfers_->setIcon(BrowserIcons::tinted(QStringLiteral("go-down"), Theme::kestrovaBlue()));
    transfers_->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; }").arg(Theme::kestrovaBlue().name()));
    transfers_->hide();
    connect(transfers_, &QToolButton::clicked, this, &BrowserStatusBar::transfersRequested);
    layout->addWidget(transfers_);
}

void BrowserStatusBar::setBusy(bool busy)
{
    spinner_->setVisible(busy);
}

bool BrowserStatusBar::isBusy() const
{
    // isHidden reflects the explicit hide or show, while isVisible would also be false whenever
    // the window itself is not on screen. A busy bar in an unshown window therefore still reports
    // busy.
    return !spinner_->isHidden();
}

void BrowserStatusBar::setText(const QString& text)
{
    text_->setFullText(text);
}

QString BrowserStatusBar::text() const
{
    return text_->fullText();
}

void BrowserStatusBar::setActiveTransfers(std::int64_t count)
{
    // Zero or a negative count hides the button, and transfersButton then returns null.
    transfers_->setVisible(count > 0);
    transfers_->setText(BrowserStatusTexts::transfersButtonText(count));
}

QToolButton* BrowserStatusBar::transfersButton() const
{
    return transfers_->isHidden() ? nullptr : transfers_;
}

void BrowserStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Set after the background fill, so only the gradient line along the top is translucent.
    painter.setOpacity(0.55);
    painter.fillRect(QRectF(0, 0, width(), 1), Theme::gradientIn(Theme::swirl(), QRectF(0, 0, width(), 1)));
}

} // namespace Kestrova
