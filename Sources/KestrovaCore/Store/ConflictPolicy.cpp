/*
 * Gives each policy a label to show and a separate name to store, and finds a policy again by
 * comparing a name with storedName() of each listed one. Labels can change freely; a changed
 * stored name no longer matches settings already saved.
 */
#include "KestrovaCore/Store/ConflictPolicy.h"

namespace Kestrova {

QString displayName(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::ask: return QStringLiteral("Ask");
    case ConflictPolicy::replace: return QStringLiteral("Replace");
    case ConflictPolicy::skip: return QStringLiteral("Skip");
    case ConflictPolicy::resume: return QStringLiteral("Resume interrupted uploads, otherwise ask");
    case ConflictPolicy::keepBoth: return QStringLiteral("Keep both");
    }
    return {};
}

QString storedName(ConflictPolicy policy)
{
    switch (policy) {
    case ConflictPolicy::ask: return QStringLiteral("ask");
    case ConflictPolicy::replace: return QStringLiteral("replace");
    case ConflictPolicy::skip: return QStringLiteral("skip");
    case ConflictPolicy::resume: return QStringLiteral("resume");
    case ConflictPolicy::keepBoth: return QStringLiteral("keepBoth");
    }
    return {};
}

std::optional<ConflictPolicy> conflictPolicyFromStoredName(const QString& name)
{
    // A policy left out of allConflictPolicies could be saved but not read back.
    for (const auto candidate : allConflictPolicies) {
        if (storedName(candidate) == name)
            return candidate;
    }
    return std::nullopt;
}

} // namespace Kestrova
