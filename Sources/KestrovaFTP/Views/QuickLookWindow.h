#pragma once

#include <functional>

#include <QSize>
#include <QWidget>

class QImage;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace Kestrova {

// The preview of a downloaded copy: pictures and text are shown; anything else shows its name
// and size with an "Open" button that hands it to the desktop's application for it. Closing
// the window tells the browser model that the preview is over.
class QuickLookWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuickLookWindow)

public:
    enum class Kind { image, text, other };

    // Text previews show at most this much of a file.
    static constexpr qint64 textLimit = 2 * 1024 * 1024;
    // Pictures are decoded at most this large (keeping their proportions): a preview file may
    // be half a gigabyte, and its full decode would hold gigabytes of memory.
    static constexpr QSize imageLimit{4096, 4096};

    explicit QuickLookWindow(QWidget* parent);

    // A picture is decoded on a worker thread and shown once it is ready; anything else (and a
    // picture that cannot be decoded) at once.
    void showFile(const QString& localPath);
    Kind kind() const { return kind_; }
    const QString& path() const { return path_; }
    QPushButton* openButton() const { return open_; }

    // Hands the shown file to the desktop's application for its type ("Open").
    std::function<void(const QString& localPath)> opener;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showDecoded(const QImage& picture);
    void showTextOrOther();
    void present();

    QString path_;
    // Counts the files shown, so that a late decode of an earlier file is dropped.
    quint64 showing_ = 0;
    Kind kind_ = Kind::other;
    QStackedWidget* pages_;
    QScrollArea* imagePage_;
    QLabel* image_;
    QPlainTextEdit* text_;
    QWidget* otherPage_;
    QLabel* name_;
    QLabel* size_;
    QPushButton* open_;
};

} // namespace Kestrova
