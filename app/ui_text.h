// Text rules of the window that need no Win32: shared by the program and its unit test.
#pragma once

#include <string>
#include <string_view>

namespace lumo::app {

// A chosen directory always ends in exactly one backslash; a drive root ("D:\")
// already does and is taken unchanged.
inline std::wstring WithTrailingBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// The template directory: the executable's directory (cut after its last
// backslash) followed by "tablolar\".
inline std::wstring TemplateDirectory(std::wstring_view exe_path) {
  const size_t slash = exe_path.find_last_of(L'\\');
  const std::wstring_view dir =
      slash == std::wstring_view::npos ? std::wstring_view() : exe_path.substr(0, slash + 1);
  return std::wstring(dir) + L"tablolar\\";
}

}  // namespace lumo::app
