#pragma once

#include <QWidget>

#include "KestrovaCore/Model/ServerProtocol.h"

namespace Kestrova {

// A round badge tinted by the server's protocol, with a lock on it.
class ServerBadgeLabel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerBadgeLabel)

public:
    ServerBadgeLabel(ServerProtocol serverProtocol, int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServerProtocol serverProtocol_;
    int diameter_;
};

} // namespace Kestrova
