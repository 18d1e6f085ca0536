// Runs a lumoex command function as the program would, with its output and
// error streams captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lumo::testing {

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Everything written to `f` since it was opened; closes it.
inline std::string ReadAndClose(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

using Command = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*);

inline Result Call(Command command, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = command(args, out, err);
  std::string o = ReadAndClose(out);
  return {code, o, ReadAndClose(err)};
}

// The same for a command that also reads its standard input, given `input`.
using CommandWithInput = int (*)(const std::vector<std::string>&, std::FILE*, std::FILE*,
                                 std::FILE*);

inline Result Call(CommandWithInput command, const std::vector<std::string>& args,
                   const std::string& input = {}) {
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = command(args, in, out, err);
  std::fclose(in);
  std::string o = ReadAndClose(out);
  return {code, o, ReadAndClose(err)};
}

}  // namespace lumo::testing
