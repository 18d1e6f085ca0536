// lumoex: the console program; cli/program.cpp dispatches its commands.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tables/format/codepage.h"
#endif

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // UTF-8 out, byte for byte: no console code page, no "\r\n" translation.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring w(argv[i]);
    args.push_back(lumo::Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  return lumo::cli::RunProgram(args, stdout, stderr);
}
#else
int main(int argc, char** argv) {
  return lumo::cli::RunProgram(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
#endif
