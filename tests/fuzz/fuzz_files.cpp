/*
 * Turns one fuzz input into files on disk and gives the targets a place to keep them. WriteFamily
 * empties its folder, cuts the input into named files and returns their paths, which
 * SecondaryIndexes can then read for index headers. ScratchDir and NullStream each set up one
 * object on first use and keep it until the process ends.
 */
#include "tests/fuzz/fuzz_files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tables/storage/error.h"
#include "tables/table/family.h"

namespace lumo::fuzz {

namespace fs = std::filesystem;

const fs::path& ScratchDir() {
  // Never freed, so that the removal at exit still finds it.
  static const fs::path* dir = [] {
    // The process id keeps fuzzers that run side by side out of each other's files.
    auto* d = new fs::path(fs::temp_directory_path() / ("lumoex-fuzz-" + std::to_string(getpid())));
    fs::create_directories(*d);
    // Gone when the process ends normally; after a crash it stays with the
    // files that caused it.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(ScratchDir(), ec);
    });
    return d;
  }();
  return *dir;
}

void EmptyDir(const fs::path& dir) {
  std::error_code ec;
  // Comes first because directory_iterator throws on a directory that does not exist.
  fs::create_directories(dir, ec);
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

void WriteFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

namespace {

// With no slash allowed, a name from the input cannot lead out of the target's folder.
bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > 16 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> WriteFamily(const fs::path& dir, const uint8_t* data, size_t size) {
  EmptyDir(dir);
  std::vector<fs::path> files;
  size_t at = 0;
  while (at < size) {
    size_t name_len = data[at++];
    if (name_len > size - at) break;
    std::string_view name(reinterpret_cast<const char*>(data + at), name_len);
    if (!PlainName(name)) break;
    at += name_len;
    size_t len = 0;
    if (size - at >= 2) {
      // Low byte first: 0x34 0x12 gives 0x1234. With fewer than two bytes left, the file is still
      // written, but empty, and the list ends.
      len = size_t(data[at] | data[at + 1] << 8);
      at += 2;
    } else {
      at = size;
    }
    if (len > size - at) len = size - at;
    const fs::path p = dir / std::string(name);
    WriteFile(p, std::string_view(reinterpret_cast<const char*>(data + at), len));
    files.push_back(p);
    at += len;
  }
  return files;
}

std::vector<SecondaryIndex> SecondaryIndexes(const std::vector<fs::path>& files) {
  std::vector<SecondaryIndex> found;
  for (const fs::path& f : files) {
    const std::string ext = f.extension().string();
    // The extension includes its dot, so ext[1] is the first letter: .X02 and .XG0 pass, .PX and
    // .YG0 do not.
    if (ext.size() < 2 || (ext[1] != 'X' && ext[1] != 'x')) continue;
    try {
      TableHeader x = LoadTableHeader(f);
      if (x.fields.empty()) continue;
      found.push_back({x.index_name.empty() ? x.fields[0].name : x.index_name, x.fields[0].name});
    } catch (const TableError&) {
    }
  }
  return found;
}

std::FILE* NullStream() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

}  // namespace lumo::fuzz
