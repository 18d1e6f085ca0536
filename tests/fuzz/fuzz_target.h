// A fuzz target is one function over one input: it feeds the bytes to a part
// of the engine and returns normally whatever they hold. The engine's answer
// to bad input is a TableError (or the part's own refusal); anything else
// (a crash, a sanitizer report, another exception, a hang, an allocation the
// input cannot justify) is a fault.
//
//   LUMOEX_FUZZ_TARGET(blob_file) { ... data, size ... return 0; }
//
// defines the target and registers it under its name, so that fuzz_replay
// runs the inputs of tests/fuzz/regressions/<name>/ through it in the test
// build. Built for libFuzzer (LUMOEX_LIBFUZZER), the same function is also
// the program's LLVMFuzzerTestOneInput: one program per target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace lumo::fuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

// Every target linked into the program, by name.
inline std::map<std::string, TargetFunction>& Targets() {
  static std::map<std::string, TargetFunction> targets;
  return targets;
}

struct RegisterTarget {
  RegisterTarget(const char* name, TargetFunction f) { Targets()[name] = f; }
};

}  // namespace lumo::fuzz

#ifdef LUMOEX_LIBFUZZER
#define LUMOEX_FUZZ_ENTRY(name)                                             \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return LumoFuzz_##name(data, size);                                     \
  }
#else
#define LUMOEX_FUZZ_ENTRY(name)
#endif

#define LUMOEX_FUZZ_TARGET(name)                                                               \
  static int LumoFuzz_##name(const uint8_t* data, size_t size);                                \
  static const ::lumo::fuzz::RegisterTarget lumo_fuzz_register_##name(#name, LumoFuzz_##name); \
  LUMOEX_FUZZ_ENTRY(name)                                                                      \
  static int LumoFuzz_##name(const uint8_t* data, size_t size)
