/*
 * Builds the libsecret schema on the first call and hands every caller the same static instance.
 */
#include "KestrovaCore/Trust/KeychainSchema.h"

#include <string>

#include "KestrovaCore/Model/AppIdentifier.h"

namespace Kestrova {

const SecretSchema* keychainSchema()
{
    // Static because the schema borrows this string's characters instead of copying them.
    static const std::string name = std::string(AppIdentifier) + ".Secret";
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = name.c_str();
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The null name ends the attribute list.
        value.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

} // namespace Kestrova
