/*
 * Paints a fixed-size round badge whose colour tells the protocol and whose lock icon tells
 * whether the connection is encrypted.
 */
#include "KestrovaFTP/Views/ServerBadgeLabel.h"

#include <QPainter>

#include "KestrovaFTP/Views/BrowserColours.h"
#include "KestrovaFTP/Views/BrowserIcons.h"

namespace Kestrova {

ServerBadgeLabel::ServerBadgeLabel(ServerProtocol serverProtocol, int diameter, QWidget* parent)
    : QWidget(parent), serverProtocol_(serverProtocol), diameter_(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(displayName(serverProtocol));
}

QSize ServerBadgeLabel::sizeHint() const
{
    return {diameter_, diameter_};
}

void ServerBadgeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint;
    // There is no default branch: a protocol added to the enum needs its own case here, or the
    // tint stays an invalid colour.
    switch (serverProtocol_) {
    case ServerProtocol::sftp:
        tint = BrowserColours::kestrovaBlue();
        break;
    case ServerProtocol::ftp:
        tint = BrowserColours::warning();
        break;
    case ServerProtocol::ftpsExplicit:
    case ServerProtocol::ftpsImplicit:
        tint = BrowserColours::glowCyan();
        break;
    }
    QLinearGradient fill(0, 0, 0, diameter_);
    fill.setColorAt(0, tint.lighter(125));
    fill.setColorAt(1, tint.darker(115));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the smoothed edge inside the widget: at diameter 36 the circle
    // runs from 0.5 to 35.5.
    painter.drawEllipse(QRectF(0.5, 0.5, diameter_ - 1, diameter_ - 1));
    // At diameter 36 the lock is 18 wide and starts at (36 - 18) / 2 = 9, so it sits centred.
    const int lockSize = diameter_ / 2;
    const QString lock = isEncrypted(serverProtocol_) ? QStringLiteral("changes-prevent") : QStringLiteral("changes-allow");
    BrowserIcons::tinted(lock, Qt::white)
        .paint(&painter, QRect((diameter_ - lockSize) / 2, (diameter_ - lockSize) / 2, lockSize, lockSize));
}

} // namespace Kestrova
