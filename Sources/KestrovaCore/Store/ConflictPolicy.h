#pragma once

#include <array>
#include <optional>

#include <QString>

namespace Kestrova {

// What a transfer does when its destination already exists. Stored as its case name.
enum class ConflictPolicy { ask, replace, skip, resume, keepBoth };

// In the order a picker lists them.
inline constexpr std::array<ConflictPolicy, 5> allConflictPolicies{
    ConflictPolicy::ask, ConflictPolicy::replace, ConflictPolicy::skip, ConflictPolicy::resume, ConflictPolicy::keepBoth};

QString displayName(ConflictPolicy policy);
QString storedName(ConflictPolicy policy);
// Only the exact case names are accepted.
std::optional<ConflictPolicy> conflictPolicyFromStoredName(const QString& name);

} // namespace Kestrova
