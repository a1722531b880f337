#pragma once

#include "KestrovaFTP/Views/TransferRowDelegate.h"

class QAccessibleInterface;

namespace Kestrova {

class TransferTableView;

// Screen readers meet the transfers window's painted rows as a list: each row an item named
// by its text, each of its buttons a push button (the checkbox a check box) with its label
// and a press action, as a toolkit's own buttons would be.
void installTransferListAccessibility();

// The accessible control of a row, for focus announcements; null when the row lacks it.
QAccessibleInterface* transferControlAccessible(TransferTableView* view, int row, TransferRowDelegate::Control control);

} // namespace Kestrova
