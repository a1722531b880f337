#include "Support/Libssh2Leaks.h"

// libssh2 is built without frame pointers: matching its frames by name needs the slow
// unwinder for allocations (ASAN_OPTIONS from the environment still win over these).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libssh2_userauth_list\nleak:libssh2_userauth_publickey_fromfile_ex\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace KestrovaTest {

int libssh2LeakSuppressions()
{
    return 1;
}

} // namespace KestrovaTest
