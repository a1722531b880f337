#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

#include "KestrovaCore/Model/ServerProtocol.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace Kestrova {

class ElidedLabel;

namespace Theme {
class Pill;
class SwirlProgress;
} // namespace Theme

// The strip above the file table: the server's badge and the current folder as a row of
// crumbs, the host first; pressing a crumb that is not the current folder goes there.
class LocationStrip final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LocationStrip)

public:
    LocationStrip(ServerProtocol serverProtocol, QString host, QWidget* parent = nullptr);

    void setPath(const QString& path);
    // The crumb buttons, root first (for tests).
    QList<QToolButton*> crumbButtons() const;

signals:
    void crumbPressed(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString host_;
    QScrollArea* scroll_;
    QWidget* crumbs_;
    QHBoxLayout* crumbLayout_;
};

// The bar below the file table: the security pill, a busy indicator, the listing's summary
// (or the running action's text) and, while transfers are active, a button to show them.
class BrowserStatusBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BrowserStatusBar)

public:
    explicit BrowserStatusBar(ServerProtocol serverProtocol, QWidget* parent = nullptr);

    void setBusy(bool busy);
    void setText(const QString& text);
    void setActiveTransfers(std::int64_t count);

    QString text() const;
    bool isBusy() const;
    // Null while no transfer is active.
    QToolButton* transfersButton() const;

signals:
    void transfersRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme::Pill* pill_;
    Theme::SwirlProgress* spinner_;
    ElidedLabel* text_;
    QToolButton* transfers_;
};

} // namespace Kestrova
