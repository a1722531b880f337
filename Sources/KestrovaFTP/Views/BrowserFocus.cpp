/*
 * Looks up the BrowserFocus of the top-level window a widget belongs to, and holds the single
 * notifier shared by the browser windows and their listeners.
 */
#include "KestrovaFTP/Views/BrowserFocus.h"

#include <QWidget>

namespace Kestrova {

BrowserFocus* browserFocusOf(QWidget* window)
{
    if (window == nullptr)
        return nullptr;
    // window() climbs to the top-level widget, so a child widget works too; the cast gives null
    // for windows that are not providers.
    auto* provider = dynamic_cast<BrowserFocusProvider*>(window->window());
    return provider != nullptr ? provider->browserFocus() : nullptr;
}

BrowserFocusNotifier& BrowserFocusNotifier::instance()
{
    static BrowserFocusNotifier notifier;
    return notifier;
}

} // namespace Kestrova
