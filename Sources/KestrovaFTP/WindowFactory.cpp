/*
 * Builds simple centred pages from themed widgets and captions. Each method returns a new window
 * without a parent and neither shows nor keeps it, so the caller owns it. Inside, Qt's parent
 * chain owns everything: a layout passes its widgets to the page it sits on, and the page goes to
 * the window through setCentralWidget().
 */
#include "KestrovaFTP/WindowFactory.h"

#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include "KestrovaFTP/Views/ThemeButtons.h"
#include "KestrovaFTP/Views/ThemeMarks.h"
#include "KestrovaFTP/Views/ThemePalette.h"
#include "KestrovaFTP/Views/ThemeSurfaces.h"

namespace Kestrova {

namespace {

// The label belongs to the given parent at once; adding it to that parent's layout later only
// places it.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

QWidget* PlaceholderWindowFactory::createStartWindow()
{
    auto* window = new QMainWindow;
    auto* backdrop = new Theme::SpaceBackground(1.0);
    auto* layout = new QVBoxLayout(backdrop);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(new Theme::KestrovaMark(68, true), 0, Qt::AlignHCenter);
    layout->addWidget(new Theme::Wordmark(26), 0, Qt::AlignHCenter);
    auto* note = caption(QObject::tr("Your saved servers will appear here."), backdrop);
    // palette() gives a copy, so the new colour shows only once setPalette() hands it back. The
    // label's other colours stay as they were.
    QPalette notePalette = note->palette();
    notePalette.setColor(QPalette::WindowText, Theme::steel());
    note->setPalette(notePalette);
    layout->addWidget(note);
    layout->addStretch();
    window->setCentralWidget(backdrop);
    return window;
}

QWidget* PlaceholderWindowFactory::createBrowserWindow(std::optional<QUuid> serverId)
{
    auto* window = new QMainWindow;
    auto* stage = new Theme::SpaceBackground(0.85);
    auto* layout = new QVBoxLayout(stage);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch();
    layout->addWidget(new Theme::ConnectingKestrova, 0, Qt::AlignHCenter);
    layout->addWidget(caption(serverId ? serverId->toString(QUuid::WithoutBraces) : QObject::tr("No server"), stage));
    layout->addStretch();
    window->setCentralWidget(stage);
    return window;
}

QWidget* PlaceholderWindowFactory::createTransfersWindow()
{
    auto* window = new QMainWindow;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(caption(QObject::tr("No transfers"), page));
    layout->addStretch();
    window->setCentralWidget(page);
    return window;
}

QWidget* PlaceholderWindowFactory::createSettingsWindow()
{
    // A plain widget, not a QMainWindow. WindowManager passes this window's own size back when it
    // decorates it, so the size set below is the one the user sees.
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(caption(QObject::tr("Settings"), window));
    window->resize(480, 320);
    return window;
}

} // namespace Kestrova
