// lumoex insert FILE < ROWS.jsonl
//
// Adds the rows read from standard input, one JSON object per line, keyed by
// field name, in the shape `lumoex dump` prints: text as strings, dates
// "YYYY-MM-DD", times "HH:MM:SS.mmm", timestamps "YYYY-MM-DDTHH:MM:SS.mmm",
// BCD as a decimal string, bytes and blobs as hexadecimal strings, null for
// blank. A field left out is blank; an AutoInc field left out gets the next
// value. dump's header line (it has a "table" member) and blank lines are
// skipped, so `lumoex dump A.DB | lumoex insert B.DB` copies rows. Exit
// codes: 0 all rows added, 1 a row was refused (the rows before it stay),
// 2 wrong arguments.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_read.h"
#include "platform/file_names.h"
#include "tables/format/codepage.h"
#include "tables/format/format.h"
#include "tables/index/collation.h"
#include "tables/storage/error.h"
#include "tables/table/table_writer.h"

namespace lumo::cli {

namespace fs = std::filesystem;

namespace {

// Reads exactly `n` digits starting at `at`. The bounds are tested before the first character is
// touched, so a short text throws instead of being read past its end. Signs and spaces are refused
// too, because only '0' to '9' pass.
int Digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) throw JsonError("malformed date or time \"" + s + "\"");
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') throw JsonError("malformed date or time \"" + s + "\"");
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int32_t ParseDate(const std::string& s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-')
    throw JsonError("a date is \"YYYY-MM-DD\", not \"" + s + "\"");
  CivilDate d{Digits(s, 0, 4), Digits(s, 5, 2), Digits(s, 8, 2)};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.year < 1)
    throw JsonError("no such date \"" + s + "\"");
  int32_t n = DayNumber(d);
  // The range test above lets "2023-02-30" through, since it allows 31 days in any month. Such a
  // day does not come back from its day number as the same year, month and day, and that is how it
  // is caught.
  if (CivilFromDayNumber(n) != d) throw JsonError("no such date \"" + s + "\"");
  return n;
}

// Gives the milliseconds since midnight: "01:02:03.004" is ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
// 3723004.
int64_t ParseTime(const std::string& s) {
  if (s.size() < 8 || s[2] != ':' || s[5] != ':')
    throw JsonError("a time is \"HH:MM:SS.mmm\", not \"" + s + "\"");
  int h = Digits(s, 0, 2), m = Digits(s, 3, 2), sec = Digits(s, 6, 2), ms = 0;
  if (s.size() > 8) {
    // The fraction is either absent or a point and exactly three digits, so ".5" is refused rather
    // than read as 5 ms.
    if (s[8] != '.' || s.size() != 12)
      throw JsonError("a time is \"HH:MM:SS.mmm\", not \"" + s + "\"");
    ms = Digits(s, 9, 3);
  }
  if (h > 23 || m > 59 || sec > 59) throw JsonError("no such time \"" + s + "\"");
  return ((int64_t(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

// Each pair of digits, in either case, makes one byte: "4a4B" gives the bytes of "JK". Empty text
// gives an empty string.
std::string FromHex(const std::string& s) {
  if (s.size() % 2) throw JsonError("hexadecimal text needs an even number of digits");
  auto nibble = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw JsonError("not a hexadecimal digit: '" + std::string(1, c) + "'");
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) out += char(nibble(s[i]) * 16 + nibble(s[i + 1]));
  return out;
}

// Null is settled before the type is looked at, so any field may be blank. The messages start with
// "takes" and leave the field out, because InsertRows puts `field "NAME"` in front of them.
Value ToValue(const FieldDesc& f, const Json& j, int code_page) {
  if (j.kind == Json::Kind::kNull) return Value();
  auto need = [&](Json::Kind k, const char* what) {
    if (j.kind != k) throw JsonError(std::string("takes ") + what);
  };
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      need(Json::Kind::kString, "text");
      return Value::String(Utf8ToAnsi(j.text, code_page));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
      need(Json::Kind::kNumber, "a whole number");
      // The floor test refuses 1.5, and the limit keeps the cast to int64_t within range. The same
      // limit serves all three integer types; it is not the range of the column.
      if (j.number != std::floor(j.number) || std::fabs(j.number) > 4e9)
        throw JsonError("takes a whole number");
      return Value::Integer(int64_t(j.number));
    case FieldType::kNumber:
    case FieldType::kCurrency:
      need(Json::Kind::kNumber, "a number");
      return Value::Number(j.number);
    case FieldType::kLogical:
      need(Json::Kind::kBool, "true or false");
      return Value::Logical(j.boolean);
    case FieldType::kDate:
      need(Json::Kind::kString, "a date");
      return Value::Integer(ParseDate(j.text));
    case FieldType::kTime:
      need(Json::Kind::kString, "a time");
      return Value::Integer(ParseTime(j.text));
    // Day and time are joined into one count of milliseconds: day 2 at 00:00:01 is 172801000. With
    // four-digit years the count stays far below 2^53, so the double holds it exactly.
    case FieldType::kTimestamp: {
      need(Json::Kind::kString, "a timestamp");
      if (j.text.size() < 19 || j.text[10] != 'T')
        throw JsonError("a timestamp is \"YYYY-MM-DDTHH:MM:SS.mmm\"");
      int64_t day = ParseDate(j.text.substr(0, 10));
      return Value::Number(double(day * kMillisecondsPerDay + ParseTime(j.text.substr(11))));
    }
    case FieldType::kBcd:
      // A bare number is taken in its written form, not from `j.number`, so a long decimal does
      // not lose digits by passing through a double.
      if (j.kind == Json::Kind::kNumber) return Value::String(j.text);
      need(Json::Kind::kString, "a decimal number");
      return Value::String(j.text);
    case FieldType::kBytes:
    case FieldType::kBlob:
    case FieldType::kOle:
    case FieldType::kGraphic:
      need(Json::Kind::kString, "hexadecimal text");
      return Value::String(FromHex(j.text));
  }
  return Value();
}

}  // namespace

int Insert(const std::vector<std::string>& args, std::FILE* /*out*/, std::FILE* err) {
  return InsertRows(args, stdin, err);
}

// Takes the stream as a parameter, while Insert binds it to stdin. Each row is handed to the
// writer before the next line is read, and the first error ends the loop. An argument starting
// with '-' counts as an option, so a file named "-x" must be given as "./-x".
int InsertRows(const std::vector<std::string>& args, std::FILE* in, std::FILE* err) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: lumoex insert FILE < ROWS.jsonl\n", err);
    return kExitUsage;
  }
  const fs::path path = PathFromUtf8(args[0]);
  // Declared outside the try so the handlers can use it; 0 there means the failure came before any
  // line was read, as when the table does not open.
  int line_no = 0;
  try {
    TableWriter writer(path);
    const TableHeader& h = writer.header();
    const int code_page = TableTextCodePage(h, SystemAnsiCodePage());
    // Names are converted once to UTF-8, the encoding of the JSON keys. `names`, `h.fields` and
    // `values` share one index, so their order must stay the same.
    std::vector<std::string> names;
    for (const FieldDesc& f : h.fields) names.push_back(AnsiToUtf8(f.name, code_page));
    std::string line;
    // An int, not a char, so that EOF stays distinct from the byte 0xFF.
    int c;
    bool more = true;
    while (more) {
      line.clear();
      while ((c = std::fgetc(in)) != EOF && c != '\n') line += char(c);
      // A last line without a newline is still handled, because the loop ends only after this
      // pass. Input that ends in a newline gives one more empty line, which is skipped below.
      more = c != EOF;
      ++line_no;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json row = ParseJson(line);
      if (row.kind != Json::Kind::kObject) throw JsonError("a row is a JSON object");
      if (row.Find("table")) continue;  // the header line of `lumoex dump`
      // All slots start blank, and only the keys present in the row fill theirs, whatever their
      // order in the JSON.
      std::vector<Value> values(h.fields.size());
      for (const auto& [key, value] : row.members) {
        size_t i = 0;
        while (i < names.size() && names[i] != key) ++i;
        if (i == names.size()) throw JsonError("the table has no field \"" + key + "\"");
        try {
          values[i] = ToValue(h.fields[i], value, code_page);
        } catch (const JsonError& e) {
          // Thrown again with the field's name in front; the outer handler adds the file and the
          // line number.
          throw JsonError("field \"" + key + "\" " + e.what());
        }
      }
      writer.Insert(values);
    }
  } catch (const JsonError& e) {
    std::fprintf(err, "lumoex: %s: line %d: %s\n", args[0].c_str(), line_no, e.what());
    return kExitBadData;
  } catch (const std::exception& e) {
    // JsonError derives from std::runtime_error, so its handler has to stand before this general
    // one.
    if (line_no > 0)
      std::fprintf(err, "lumoex: line %d: %s\n", line_no, e.what());
    else
      std::fprintf(err, "lumoex: %s\n", e.what());
    return ExitCodeOf(e, args[0]);
  }
  return kExitOk;
}

}  // namespace lumo::cli
