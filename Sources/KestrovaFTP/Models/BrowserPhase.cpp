/*
 * Maps each phase kind to a fixed string and keeps no state.
 */
#include "KestrovaFTP/Models/BrowserPhase.h"

namespace Kestrova {

const char* caseName(BrowserPhase::Kind kind)
{
    switch (kind) {
    case BrowserPhase::Kind::needsPassword:
        return "needsPassword";
    case BrowserPhase::Kind::needsTrust:
        return "needsTrust";
    case BrowserPhase::Kind::failed:
        return "failed";
    case BrowserPhase::Kind::idle:
        return "idle";
    case BrowserPhase::Kind::connecting:
        return "connecting";
    case BrowserPhase::Kind::connected:
        return "connected";
    }
    // The switch has no default, so compilers can warn when a kind lacks a case.
    return "unknown";
}

} // namespace Kestrova
