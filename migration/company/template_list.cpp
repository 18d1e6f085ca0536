#include "migration/company/template_list.h"

#include <system_error>

#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo {

namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2 + 1);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    text.push_back(static_cast<char16_t>(hi << 8 | lo));
  }
  if (i < bytes.size()) text.push_back(u'\uFFFD');  // a lone last byte
  return text;
}

std::u16string Decode(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8ToUtf16(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  return AnsiToUtf16(bytes);
}

}  // namespace

std::vector<std::u16string> ParseTemplateList(std::string_view bytes) {
  std::u16string text = Decode(bytes);
  std::vector<std::u16string> entries;
  // A file holding nothing but its final line break is an empty list, not
  // one blank line.
  if (text == u"\r\n" || text == u"\r" || text == u"\n") return entries;
  std::u16string line;
  bool open_line = false;  // characters seen since the last line break
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      entries.push_back(std::move(line));
      line.clear();
      open_line = false;
    } else {
      line.push_back(c);
      open_line = true;
    }
  }
  if (open_line) entries.push_back(std::move(line));
  return entries;
}

std::optional<TemplateEntrySkip> WhyPassedOver(std::u16string_view entry) {
  // A line of nothing but blanks is as blank as an empty one.
  if (entry.find_first_not_of(u" \t") == std::u16string_view::npos)
    return TemplateEntrySkip::kBlank;
  if (StaysInside(entry)) return std::nullopt;
  if (entry.front() == u'\\' || entry.front() == u'/' || (entry.size() >= 2 && entry[1] == u':')) {
    return TemplateEntrySkip::kAbsolute;
  }
  // Climbing out, or a name of its own that Windows refuses: the first that
  // the walk meets.
  int depth = 0;
  std::u16string part;
  for (size_t i = 0; i <= entry.size(); ++i) {
    if (i < entry.size() && entry[i] != u'\\' && entry[i] != u'/') {
      part.push_back(entry[i]);
      continue;
    }
    if (part == u"..") {
      if (--depth < 0) return TemplateEntrySkip::kOutside;
    } else if (!part.empty() && part != u".") {
      if (!IsPlainName(part)) return TemplateEntrySkip::kBadName;
      ++depth;
    }
    part.clear();
  }
  return TemplateEntrySkip::kBadName;
}

std::vector<std::u16string> LoadTemplateList(const std::filesystem::path& template_dir) {
  std::filesystem::path file = ResolvePath(template_dir, kTemplateListName);
  std::string name = Utf16ToUtf8(TextFromPath(file));
  if (!IsFile(file)) {
    throw TableError(name, "the template list cannot be found", ErrorKind::kNotFound);
  }
  platform::File in = platform::File::Open(file, platform::File::Access::kRead);
  if (in.size() > kMaxTemplateListBytes) {
    throw ExplainedError(name, messages::FillUtf8(messages::kTemplateListTooLarge,
                                                  {std::to_string(kMaxTemplateListBytes)}));
  }
  // One byte more than the bound: a file that grew past it since is refused.
  std::string bytes(kMaxTemplateListBytes + 1, '\0');
  bytes.resize(in.ReadUpTo(0, bytes.data(), bytes.size()));
  if (bytes.size() > kMaxTemplateListBytes) {
    throw ExplainedError(name, Utf16ToUtf8(messages::kTemplateListChanged));
  }
  return ParseTemplateList(bytes);
}

}  // namespace lumo
