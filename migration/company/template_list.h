// The template list: "liste.txt" in the template directory names, one per
// line, the files of the empty table set that every new company starts from.
//
// Decoding: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE and is
// dropped; without one the bytes are text in the system ANSI code page.
// A line ends at CR LF, a lone CR or a lone LF. Every line is an entry, blank
// lines included and nothing trimmed; a line break at the very end of the
// file adds no entry, so an empty file, and one holding nothing but a line
// break, give an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/report/run_account.h"

namespace lumo {

inline constexpr std::u16string_view kTemplateListName = u"liste.txt";

// The largest template list we read; a bigger file is an error.
inline constexpr std::uintmax_t kMaxTemplateListBytes = 1 << 20;

// Decodes and splits the bytes of a template list.
std::vector<std::u16string> ParseTemplateList(std::string_view bytes);

// Why the run never copies `entry` (migration/run/file_system.h: StaysInside),
// or nothing for an entry it copies. An entry of nothing but blanks and tabs
// is blank.
std::optional<TemplateEntrySkip> WhyPassedOver(std::u16string_view entry);

// Reads `template_dir`/liste.txt (name found without regard to case).
// Throws TableError naming the file when it cannot be read.
std::vector<std::u16string> LoadTemplateList(const std::filesystem::path& template_dir);

}  // namespace lumo
