// Files for the fuzz targets: a private directory per process, and inputs
// that carry several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::fuzz {

// This process's scratch directory, made once; each target works in a folder
// of its own in it, named after the target.
const std::filesystem::path& ScratchDir();

// Removes every file in `dir`; made when missing.
void EmptyDir(const std::filesystem::path& dir);

void WriteFile(const std::filesystem::path& p, std::string_view bytes);

// An input holding several files, one after the other, each as
//   u8 name length, the name, u16 length (little-endian), the bytes
// ("T.DB", "T.PX", "T.XG0", ...). A length past the end of the input takes
// what is left; a name that is not a plain file name (1..16 letters, digits,
// '_' and '.', not starting with '.') ends the list. The files are written
// into `dir` after emptying it; returns their paths in input order.
std::vector<std::filesystem::path> WriteFamily(const std::filesystem::path& dir,
                                               const uint8_t* data, size_t size);

// A secondary index of the family as the dataset names it: its index name,
// or its first field's name for a single-field index without one.
struct SecondaryIndex {
  std::string name;
  std::string first_field;
};

// The secondary indexes (.Xnn/.XGn) among `files` whose headers load, in
// input order.
std::vector<SecondaryIndex> SecondaryIndexes(const std::vector<std::filesystem::path>& files);

// A stream that swallows what is written (the commands' output).
std::FILE* NullStream();

// Ends the process with `what` when `ok` is false: a wrong answer, which
// libFuzzer and fuzz_replay report like a crash.
void Expect(bool ok, const char* what);

}  // namespace lumo::fuzz
