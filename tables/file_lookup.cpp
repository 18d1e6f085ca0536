/*
 * Finds a file by name without regard to ASCII letter case, and converts paths to and from UTF-8.
 * FindFileNoCase tries the exact spelling first and scans the directory if that fails, using
 * SameFileName to pick candidates. File system errors count as no match.
 */
#include "tables/file_lookup.h"

#include <system_error>

namespace lumo {

namespace {

// Compared as the native string: wide on Windows, bytes elsewhere.
template <typename Char>
Char FoldAscii(Char c) {
  // Letters outside ASCII stay as they are, so the result does not depend on a locale.
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

bool IsRegularFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool SameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (FoldAscii(x[i]) != FoldAscii(y[i])) return false;
  }
  return true;
}

std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& dir,
                                                    const std::filesystem::path& name) {
  // An empty name would stand for dir itself, and one with a directory part could lead elsewhere;
  // neither is looked up.
  if (name.empty() || name.has_parent_path()) return std::nullopt;
  std::filesystem::path exact = dir / name;
  if (IsRegularFile(exact)) return exact;

  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::optional<std::filesystem::path> best;
  for (; !ec && it != end; it.increment(ec)) {
    std::filesystem::path entry_name = it->path().filename();
    if (!SameFileName(entry_name, name) || !IsRegularFile(it->path())) continue;
    // The smallest matching name is kept, so the scan goes on after a match.
    if (!best || entry_name.native() < best->filename().native()) best = it->path();
  }
  return best;
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lumo
