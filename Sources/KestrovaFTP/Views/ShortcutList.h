#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QUuid>

#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace Kestrova {

class AppModel;

// One server of the start window's list: a glass card with the protocol badge, the name, the
// address line, the protocol pill and a chevron. Clicking selects, double-clicking connects.
class ShortcutRowCard final : public Theme::GlassCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortcutRowCard)

public:
    // `savedIndex` is the server's place among the shortcuts; none for an unsaved recent.
    ShortcutRowCard(ServerConfig config, std::optional<int> savedIndex, bool selected, QWidget* parent = nullptr);

    const ServerConfig& config() const { return config_; }
    std::optional<int> savedIndex() const { return savedIndex_; }
    bool isHovering() const { return hovering_; }
    // Grows the card by a hair while hovered and not selected, eased over 0.15 s unless motion
    // is reduced.
    void followHover();
    QString addressText() const;
    // What a screen reader's actions ask of the card: its default action connects; the named
    // one edits the shortcut, or saves an unsaved recent as one.
    void requestConnect() { emit connectRequested(config_); }
    void requestEdit() { emit editRequested(); }
    QString editActionName() const;

signals:
    void selectRequested(const QUuid& server);
    void connectRequested(const Kestrova::ServerConfig& config);
    void editRequested();
    void contextMenuRequested(Kestrova::ShortcutRowCard* row, const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ServerConfig config_;
    std::optional<int> savedIndex_;
    QLabel* address_ = nullptr;
    bool hovering_ = false;
    QVariantAnimation* hoverAnimation_ = nullptr;
};

// The start window's list: the shortcuts, then the recent servers that are not shortcuts,
// each under its section header. Arrow keys move the selection, Return connects, Delete asks
// to delete a selected shortcut. It acts only through its signals and the root model's
// reordering and clearing.
class ShortcutList final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortcutList)

public:
    ShortcutList(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Rebuilds the rows from the model (called when its lists change).
    void rebuild();
    void setSelection(std::optional<QUuid> selection);
    const std::optional<QUuid>& selection() const { return selection_; }

    std::vector<ShortcutRowCard*> rows() const;
    ShortcutRowCard* row(const QUuid& server) const;
    // The context menu of a row, as it would be shown (tests read its entries).
    QMenu* buildContextMenu(ShortcutRowCard* row);

signals:
    void selectionChanged(const std::optional<QUuid>& selection);
    void connectRequested(const Kestrova::ServerConfig& config);
    // The editor for a saved shortcut (isNew false) or for a server to save (isNew true).
    void editRequested(const Kestrova::ServerConfig& config, bool isNew);
    void deleteRequested(const Kestrova::ServerConfig& config);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveSelection(int step);
    void scrollIntoView(QWidget* row);
    std::optional<ServerConfig> selectedConfig() const;

    std::shared_ptr<AppModel> model_;
    std::optional<QUuid> selection_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPropertyAnimation* scrollAnimation_ = nullptr;
};

} // namespace Kestrova
