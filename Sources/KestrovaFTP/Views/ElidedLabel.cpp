/*
 * Keeps the whole text apart from the shortened one QLabel draws.
 */
#include "KestrovaFTP/Views/ElidedLabel.h"

#include <QResizeEvent>

namespace Kestrova {

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // The width hint is ignored, so a long path cannot widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Cuts from the whole text each time; cutting the shown text again would never bring letters
    // back when the label widens.
    setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, qMax(0, width())));
}

} // namespace Kestrova
