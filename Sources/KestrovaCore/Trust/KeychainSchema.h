#pragma once

// GLib's headers use `signals` as a member name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace Kestrova {

// The item schema of the application's secrets: two string attributes, "service" (the
// store's service, the application identifier) and "account" (server UUID "." secret kind).
// Items are matched on the schema name as well, so no other program's items are touched.
const SecretSchema* keychainSchema();

} // namespace Kestrova
