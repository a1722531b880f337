/*
 * Fixed colours, built afresh at each call and independent of the light or dark palette. The first
 * two give their channels as fractions from 0 to 1, the rest as bytes.
 */
#pragma once

#include <QColor>

// The brand colours the browser window paints with.
namespace Kestrova::BrowserColours {

inline QColor kestrovaBlue() { return QColor::fromRgbF(0.102f, 0.435f, 0.878f); }
inline QColor glowCyan() { return QColor::fromRgbF(0.133f, 0.765f, 0.949f); }
inline QColor steel() { return QColor(0x9a, 0xa7, 0xbd); }
inline QColor danger() { return QColor(0xe5, 0x48, 0x4d); }
inline QColor warning() { return QColor(0xe0, 0x8e, 0x1b); }
inline QColor success() { return QColor(0x2f, 0xa8, 0x5a); }
inline QColor stageBackground() { return QColor(0x0b, 0x10, 0x20); }

} // namespace Kestrova::BrowserColours
