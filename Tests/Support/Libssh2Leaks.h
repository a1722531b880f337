#pragma once

namespace KestrovaTest {

// libssh2 1.10 leaks inside two of its own login calls: a second libssh2_userauth_list on a
// session overwrites (and loses) the method list of the first, and ECDSA key loading in
// libssh2_userauth_publickey_fromfile_ex loses two bignums. Programs that use libssh2 include
// this header, which links LeakSanitizer suppressions narrowed to those two entry points (a
// session the client forgets to free is still reported).
int libssh2LeakSuppressions();

// Referencing the function pulls its object file (with the sanitizer hooks) into the program.
inline const int libssh2LeakSuppressionsLinked = libssh2LeakSuppressions();

} // namespace KestrovaTest
