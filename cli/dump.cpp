// lumoex dump FILE [--codepage N]
//
// Prints one table as JSON lines (UTF-8): first its header, then one object
// per record in the table's physical order, keyed by field name. Text is
// decoded from the table's code page, or from --codepage N; a table that
// records no code page is read in OEM 437 when it is of a DOS-era level or
// has a DOS language driver (the driver's OEM code page), in the system ANSI
// code page otherwise. Exit codes: 0 done, 1 wrong arguments, 2 the table
// cannot be read.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "platform/file_names.h"
#include "tables/format/codepage.h"
#include "tables/format/format.h"
#include "tables/index/collation.h"
#include "tables/storage/error.h"
#include "tables/table/table_reader.h"
#include "users/md5.h"

namespace lumo::cli {

namespace {

constexpr const char* kUsage = "usage: lumoex dump FILE [--codepage N]\n";

// Pads with zeros to at least `width`; a longer number is printed whole, and a minus sign counts
// towards the width.
std::string Digits(int64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  return buf;
}

std::string DateText(int64_t day_number) {
  CivilDate c = CivilFromDayNumber(int32_t(day_number));
  return Digits(c.year, 4) + "-" + Digits(c.month, 2) + "-" + Digits(c.day, 2);
}

// Splits milliseconds since midnight: 45296789 gives 12:34:56.789. The hours are not wrapped, so
// 86400000 gives 24:00:00.000.
std::string TimeText(int64_t ms) {
  return Digits(ms / 3600000, 2) + ":" + Digits(ms / 60000 % 60, 2) + ":" +
         Digits(ms / 1000 % 60, 2) + "." + Digits(ms % 1000, 3);
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "\"" + s + "\"".
std::string Quoted(const std::string& text) {
  std::string s = "\"";
  s += text;
  s += '"';
  return s;
}

std::string TimestampText(double ms) {
  // NaN, infinity and numbers beyond the range of int64_t have no usable llround result, so such
  // values are left to JsonNumber and come out without the quotes of a timestamp.
  if (!std::isfinite(ms) || std::fabs(ms) > 1e18) return JsonNumber(ms);
  int64_t total = std::llround(ms);
  int64_t day = total / kMillisecondsPerDay;
  int64_t rest = total % kMillisecondsPerDay;
  // Division rounds towards zero, so a negative time needs moving to the day before: -1 ms starts
  // as day 0, rest -1, and becomes day -1 at 23:59:59.999.
  if (rest < 0) {
    rest += kMillisecondsPerDay;
    --day;
  }
  std::string text = DateText(day);
  text += 'T';
  text += TimeText(rest);
  return Quoted(text);
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // Unsigned, because a plain char may be negative and would then index outside the digits. Each
  // byte gives two digits: 0xE9 becomes E9.
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// Turns one field value into JSON text. The blank test comes first, so the typed accessors below
// are reached only for a field that holds a value. Only the text types are decoded with the code
// page.
std::string ValueJson(const FieldDesc& f, const Value& v, int code_page) {
  if (v.is_blank()) return "null";
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      return JsonString(AnsiToUtf8(v.string(), code_page));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
      return std::to_string(v.integer());
    case FieldType::kNumber:
    case FieldType::kCurrency:
      return JsonNumber(v.number());
    case FieldType::kLogical:
      return v.logical() ? "true" : "false";
    case FieldType::kDate:
      // Quoted is enough here, as the text holds nothing that JSON would need escaped.
      return Quoted(DateText(v.integer()));
    case FieldType::kTime:
      return Quoted(TimeText(v.integer()));
    case FieldType::kTimestamp:
      return TimestampText(v.number());
    case FieldType::kBcd:
      // Kept as text, since many JSON readers turn a number into a double and would round long
      // decimals.
      return JsonString(v.string());
    case FieldType::kBytes:
      return JsonString(HexText(v.string()));
    case FieldType::kBlob:
    case FieldType::kOle:
    case FieldType::kGraphic:
      // Only the length and a digest are printed; that keeps the line short and still lets two
      // dumps be compared for equal content.
      return "{\"size\": " + std::to_string(v.string().size()) + ", \"md5\": \"" +
             Md5Hex(v.string()) + "\"}";
  }
  return "null";
}

bool HasAutoInc(const TableHeader& h) {
  for (const FieldDesc& f : h.fields)
    if (f.type == FieldType::kAutoInc) return true;
  return false;
}

std::string HeaderJson(const std::string& table, const TableHeader& h, int code_page) {
  std::string s = "{\"table\": " + JsonString(table);
  s += ", \"level\": " + JsonString(LevelName(h.file_version));
  s += ", \"block_size\": " + std::to_string(h.BlockSize());
  s += ", \"records\": " + std::to_string(h.num_records);
  s += ", \"key_fields\": " + std::to_string(h.key_fields);
  // This is the code page recorded in the table, null when it is 0. The field names below are
  // decoded with the `code_page` argument, which can differ from it when --codepage was given or
  // the table records none.
  s += ", \"code_page\": " + (h.code_page ? std::to_string(h.code_page) : std::string("null"));
  // The header's counter is one behind the number reported. It is widened before the addition so
  // that a 32-bit counter at its maximum does not wrap to 0.
  s += ", \"next_autoinc\": " +
       (HasAutoInc(h) ? std::to_string(uint64_t(h.autoinc) + 1) : std::string("null"));
  s += ", \"fields\": [";
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    if (i) s += ", ";
    s += "{\"name\": " + JsonString(AnsiToUtf8(f.name, code_page)) +
         ", \"type\": " + JsonString(FieldTypeName(f.type)) +
         ", \"size\": " + std::to_string(f.size) + "}";
  }
  return s + "]}\n";
}

void Write(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
}

// Accepts digits only, without sign or spaces. Six digits at most keep the value at 999999 or
// below, so the arithmetic cannot overflow an int. Zero is refused, since Dump uses 0 for "no code
// page given".
bool ParseCodePage(const std::string& text, int* cp) {
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *cp = v;
  return v > 0;
}

}  // namespace

int Dump(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string file;
  int forced_cp = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string cp_text;
    if (a == "--codepage" && i + 1 < args.size()) {
      cp_text = args[++i];
    } else if (a.rfind("--codepage=", 0) == 0) {
      cp_text = a.substr(11);
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
      // A file name brings no code page, so the parsing below is skipped.
      continue;
    } else {
      // Reached by a second file name, an unknown option, an empty argument or a final --codepage
      // without a number.
      std::fputs(kUsage, err);
      return kExitUsage;
    }
    if (!ParseCodePage(cp_text, &forced_cp)) {
      std::fprintf(err, "lumoex: --codepage needs a code page number, not '%s'\n", cp_text.c_str());
      return kExitUsage;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, err);
    return kExitUsage;
  }

  const std::filesystem::path path = PathFromUtf8(file);
  try {
    TableReader reader(path);
    const TableHeader& h = reader.header();
    // A code page from the command line wins over the table's own.
    int code_page = forced_cp ? forced_cp : TableTextCodePage(h, SystemAnsiCodePage());
    // Tested before the first write, so an unknown code page leaves standard output empty.
    if (!IsKnownCodePage(code_page))
      throw TableError(file, "code page " + std::to_string(code_page) +
                                 " is not known here; give another with --codepage");
    Write(out, HeaderJson(Utf16ToUtf8(FileNameText(path.filename())), h, code_page));

    std::vector<std::string> names;
    // Decoded and escaped once, as the names are the same for every record; names[i] belongs to
    // h.fields[i].
    for (const FieldDesc& f : h.fields) names.push_back(JsonString(AnsiToUtf8(f.name, code_page)));
    // Records are written as they are read, so a table that fails halfway still leaves its header
    // and earlier records in the output.
    while (reader.Next()) {
      std::string line = "{";
      for (size_t i = 0; i < h.fields.size(); ++i) {
        if (i) line += ", ";
        line += names[i] + ": " + ValueJson(h.fields[i], reader.field(i), code_page);
      }
      line += "}\n";
      Write(out, line);
    }
    std::fflush(out);
    return kExitOk;
  } catch (const std::exception& e) {
    // Puts out the lines written so far before the error message appears.
    std::fflush(out);
    std::string message = e.what();
    // Errors that do not say which file they are about get its name.
    if (!dynamic_cast<const TableError*>(&e)) message = file + ": " + message;
    std::fprintf(err, "lumoex: %s\n", message.c_str());
    // The file name lets ExitCodeOf tell a missing table from one the system refused to read.
    return ExitCodeOf(e, file);
  }
}

}  // namespace lumo::cli
