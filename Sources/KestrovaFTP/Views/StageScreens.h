#pragma once

#include <QWidget>

#include "KestrovaCore/Model/ServerConfig.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"

class QLabel;
class QPushButton;

namespace Kestrova {

// The dark backdrop behind every browser-window screen but the connected view: it fills the
// window, keeps its content centred and always draws in the dark scheme.
class StageView final : public Theme::SpaceBackground {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StageView)

public:
    // Takes ownership of `content`.
    StageView(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

// The glass card of a prompt on the stage; a warning card (a changed server identity) has a
// faint danger tint and a red border.
class StageCard : public Theme::GlassCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StageCard)

public:
    explicit StageCard(QWidget* parent = nullptr);

    // A faint danger tint and a red border: a changed server identity.
    void setWarning(bool warning);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool warning_ = false;
};

// Phases idle and connecting: the mark, "Connecting to …" and Cancel (also Escape).
class ConnectingStage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectingStage)

public:
    explicit ConnectingStage(const ServerConfig& config, QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return cancelButton_; }

signals:
    void cancelRequested();

private:
    QPushButton* cancelButton_;
};

// Phase failed: the text of the failure, selectable, and Try Again (also Return).
class FailureCard final : public StageCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FailureCard)

public:
    explicit FailureCard(const QString& message, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QPushButton* retryButton() const { return retryButton_; }

signals:
    void retryRequested();

private:
    QLabel* message_;
    QPushButton* retryButton_;
};

} // namespace Kestrova
