/*
 * Keeps one shared request object, created on the first call.
 */
#include "KestrovaFTP/Views/StartWindowRequests.h"

namespace Kestrova {

StartWindowRequests& StartWindowRequests::instance()
{
    static StartWindowRequests requests;
    return requests;
}

} // namespace Kestrova
