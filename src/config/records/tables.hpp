#pragma once
// The descriptions of the sections that the top-level records hold, for those records' own
// descriptions (records/top_level.cpp). Everything else reaches a description through
// `describe::record_of<R>()`.

#include "config/describe/describe.hpp"

namespace qv::config::describe::tables {

extern const RecordDesc kList;
extern const RecordDesc kCommit;
extern const RecordDesc kMerge;
extern const RecordDesc kRemove;
extern const RecordDesc kSwitch;
extern const RecordDesc kStep;
extern const RecordDesc kProjectList;
extern const RecordDesc kProjectCi;
extern const RecordDesc kProjectCommit;
extern const RecordDesc kProjectForge;

}  // namespace qv::config::describe::tables
