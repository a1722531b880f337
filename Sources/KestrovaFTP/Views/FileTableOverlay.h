#pragma once

#include <optional>

#include <QWidget>

#include "KestrovaFTP/Views/FileTableTexts.h"

namespace Kestrova {

// Drawn over the file table's rows and never in the way of the mouse: the dashed drop highlight
// while files hover over the table, else the empty-folder message when there is nothing to show.
class FileTableOverlay final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileTableOverlay)

public:
    explicit FileTableOverlay(QWidget* parent);

    void setEmptyState(std::optional<FileTableTexts::EmptyState> state);
    void setDropHighlight(bool shown);
    void setDropText(const QString& text);

    bool showsDropHighlight() const { return dropHighlight_; }
    const std::optional<FileTableTexts::EmptyState>& emptyState() const { return emptyState_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintDropHighlight(QPainter& painter);
    void paintEmptyState(QPainter& painter);

    std::optional<FileTableTexts::EmptyState> emptyState_;
    bool dropHighlight_ = false;
    QString dropText_;
};

} // namespace Kestrova
