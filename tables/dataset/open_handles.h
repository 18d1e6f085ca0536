// The handles open in the process, so a statement that replaces a table's
// files can make them let go of the files first (Windows does not replace an
// open file).
#pragma once

#include <filesystem>

#include "tables/dataset/dataset.h"

namespace lumo {

// An open handle is registered once (again: no effect) until it closes.
void AddOpenHandle(DataSet::Impl* impl);
void RemoveOpenHandle(DataSet::Impl* impl);

// Every open handle on `file` writes out what it holds and closes its files;
// the current row stays and the walk resumes from the files when it moves on.
void ReleaseFiles(const std::filesystem::path& file);

}  // namespace lumo
