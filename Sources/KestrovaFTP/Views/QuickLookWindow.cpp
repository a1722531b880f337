#include "KestrovaFTP/Views/QuickLookWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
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

void QuickLookWindow::showFile(const QString& localPath)
{
    path_ = localPath;
    const QFileInfo info(localPath);
    setWindowTitle(info.fileName());
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);

    QImageReader reader(localPath);
    reader.setAutoTransform(true);
    if (type.name().startsWith(QStringLiteral("image/")) && reader.canRead()) {
        const QImage picture = reader.read();
        if (!picture.isNull()) {
            image_->setPixmap(QPixmap::fromImage(picture));
            kind_ = Kind::image;
            pages_->setCurrentWidget(imagePage_);
            show();
            raise();
            return;
        }
    }
    if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(localPath);
        if (file.open(QIODevice::ReadOnly)) {
            text_->setPlainText(QString::fromUtf8(file.read(textLimit)));
            kind_ = Kind::text;
            pages_->setCurrentWidget(text_);
            show();
            raise();
            return;
        }
    }
    kind_ = Kind::other;
    name_->setText(info.fileName());
    size_->setText(ItemDisplay::byteCount(static_cast<std::uint64_t>(qMax<qint64>(0, info.size()))));
    pages_->setCurrentWidget(otherPage_);
    show();
    raise();
}

void QuickLookWindow::closeEvent(QCloseEvent* event)
{
    emit closed();
    QWidget::closeEvent(event);
}

void QuickLookWindow::keyPressEvent(QKeyEvent* event)
{
    // Space and Escape close the preview, as they open it in the file table.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace Kestrova
