/*
 * Previews one local file at a time on one of three pages: picture, text, or name and size with an
 * Open button. showFile() starts a preview; pictures are decoded on a worker thread and come back
 * through a future watcher, while other files are settled at once. path_ and the counter showing_
 * describe the latest request, which is how a late result is recognised. present() shows the
 * window after its page is filled, and closing deletes it.
 */
#include "KestrovaFTP/Views/QuickLookWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "KestrovaFTP/Models/ItemDisplay.h"
#include "KestrovaFTP/Views/ThemeButtons.h"

namespace Kestrova {

QuickLookWindow::QuickLookWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      pages_(new QStackedWidget(this)),
      imagePage_(new QScrollArea),
      image_(new QLabel),
      text_(new QPlainTextEdit),
      otherPage_(new QWidget),
      name_(new QLabel),
      size_(new QLabel),
      open_(new Theme::PrimaryButton(QStringLiteral("Open")))
{
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    image_->setAlignment(Qt::AlignCenter);
    imagePage_->setWidget(image_);
    imagePage_->setWidgetResizable(true);
    imagePage_->setFrameShape(QFrame::NoFrame);
    pages_->addWidget(imagePage_);

    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(QFont(QStringLiteral("monospace")));
    pages_->addWidget(text_);

    auto* otherLayout = new QVBoxLayout(otherPage_);
    otherLayout->addStretch(1);
    name_->setTextFormat(Qt::PlainText);
    name_->setAlignment(Qt::AlignCenter);
    QFont nameFont = name_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    nameFont.setWeight(QFont::DemiBold);
    name_->setFont(nameFont);
    size_->setAlignment(Qt::AlignCenter);
    otherLayout->addWidget(name_);
    otherLayout->addWidget(size_);
    otherLayout->addWidget(open_, 0, Qt::AlignHCenter);
    otherLayout->addStretch(1);
    pages_->addWidget(otherPage_);

    connect(open_, &QPushButton::clicked, this, [this] {
        if (opener)
            opener(path_);
    });
}

namespace {

// Runs on a worker thread, so it works with QImage; the QPixmap is made later, on the GUI thread,
// in showDecoded(). A null image means failure.
QImage decodePicture(const QString& localPath, QSize limit)
{
    QImageReader reader(localPath);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const QSize size = reader.size();
    // Scaling is requested before read(), so a decoder may produce the small size directly. With a
    // limit of 1000 by 1000, 4000 by 2000 becomes 1000 by 500; smaller pictures keep their size,
    // and one of unknown size is read in full.
    if (size.isValid() && (size.width() > limit.width() || size.height() > limit.height()))
        reader.setScaledSize(size.scaled(limit, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

void QuickLookWindow::showFile(const QString& localPath)
{
    path_ = localPath;
    // If request 2 arrives while request 1 is decoding, the first finishes with 1 against a
    // counter of 2 and is dropped. Text files raise the counter as well, so a late picture can't
    // replace them.
    const quint64 showing = ++showing_;
    const QFileInfo info(localPath);
    setWindowTitle(info.fileName());
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    if (!type.name().startsWith(QStringLiteral("image/"))) {
        showTextOrOther();
        return;
    }
    // Decoding a large picture takes seconds: never on the UI thread.
    auto* decoding = new QFutureWatcher<QImage>(this);
    connect(decoding, &QFutureWatcher<QImage>::finished, this, [this, decoding, showing] {
        // Scheduled before the check, so that a dropped result frees its watcher too;
        // deleteLater() because the watcher is the sender of this signal.
        decoding->deleteLater();
        if (showing != showing_)
            return;
        const QImage picture = decoding->result();
        if (picture.isNull())
            showTextOrOther();
        else
            showDecoded(picture);
    });
    decoding->setFuture(QtConcurrent::run(decodePicture, localPath, imageLimit));
}

void QuickLookWindow::showDecoded(const QImage& picture)
{
    image_->setPixmap(QPixmap::fromImage(picture));
    kind_ = Kind::image;
    pages_->setCurrentWidget(imagePage_);
    present();
}

void QuickLookWindow::showTextOrOther()
{
    const QFileInfo info(path_);
    // inherits() follows parent types, so XML counts as text. An SVG that couldn't be decoded as a
    // picture is therefore shown as its source.
    if (QMimeDatabase().mimeTypeForFile(info).inherits(QStringLiteral("text/plain"))) {
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly)) {
            // At most textLimit bytes are read, which bounds the memory a huge file can take.
            text_->setPlainText(QString::fromUtf8(file.read(textLimit)));
            kind_ = Kind::text;
            pages_->setCurrentWidget(text_);
            present();
            return;
        }
    }
    kind_ = Kind::other;
    name_->setText(info.fileName());
    // A negative size is raised to 0 first, as the cast would turn -1 into 18446744073709551615.
    size_->setText(ItemDisplay::byteCount(static_cast<std::uint64_t>(qMax<qint64>(0, info.size()))));
    pages_->setCurrentWidget(otherPage_);
    present();
}

void QuickLookWindow::present()
{
    show();
    raise();
}

void QuickLookWindow::closeEvent(QCloseEvent* event)
{
    // Emitted while the window still exists; deletion follows the close, so holders of a pointer
    // should drop it on this signal.
    emit closed();
    QWidget::closeEvent(event);
}

void QuickLookWindow::keyPressEvent(QKeyEvent* event)
{
    // Space and Escape close the preview, as they open it in the file table.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        // close() goes through closeEvent(), so closed() is emitted for the keys too.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace Kestrova
