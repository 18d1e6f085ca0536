// Replays inputs through the fuzz targets without libFuzzer, so the inputs
// that once made a target fail run under the sanitizers of every test build.
//
//   fuzz_replay DIR...
//
// DIR holds one folder per target, named as the target (table_reader,
// blob_file, ...), with that target's inputs in it. A folder named after no
// target is an error, so an input cannot be skipped unseen. A sanitizer
// report or a wrong answer aborts the process; an exception the target lets
// escape ends it with exit code 1.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay DIR...\n");
    return 1;
  }
  const auto& targets = lumo::fuzz::Targets();
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::set<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(argv[i])) folders.insert(entry.path());
    for (const fs::path& folder : folders) {
      const std::string name = folder.filename().string();
      auto target = targets.find(name);
      if (!fs::is_directory(folder) || target == targets.end()) {
        std::fprintf(stderr, "fuzz_replay: %s: not the folder of a target\n", folder.c_str());
        return 1;
      }
      std::set<fs::path> inputs;
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) inputs.insert(entry.path());
      }
      for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
          std::fprintf(stderr, "fuzz_replay: %s: cannot be read\n", path.c_str());
          return 1;
        }
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        try {
          target->second(bytes.data(), bytes.size());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "fuzz_replay: %s: %s\n", path.c_str(), e.what());
          return 1;
        }
        std::printf("%s/%s: ok\n", name.c_str(), path.filename().c_str());
        ++replayed;
      }
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "fuzz_replay: no input\n");
    return 1;
  }
  return 0;
}
