#pragma once

#include <ostream>

#include "KestrovaCore/Sync/MirrorPlanner.h"

// GoogleTest prints the planner's values through these, so failing comparisons show the paths.
namespace Kestrova::MirrorPlanner {

inline void PrintTo(const Entry& entry, std::ostream* stream)
{
    *stream << (entry.isDirectory ? "folder " : "file ") << entry.relativePath.toStdString();
    if (entry.size)
        *stream << " size " << *entry.size;
    if (entry.modified)
        *stream << " at " << entry.modified->toString(Qt::ISODateWithMs).toStdString();
}

inline void PrintTo(const Copy& copy, std::ostream* stream)
{
    PrintTo(copy.entry, stream);
    *stream << " (" << storedName(copy.reason).toStdString() << ") to " << copy.destinationPath.toStdString();
}

} // namespace Kestrova::MirrorPlanner
