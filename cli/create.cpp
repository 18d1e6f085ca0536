// lumoex create FILE --schema SCHEMA.json
//
// Creates an empty table (with its .PX, secondary indexes and .MB) from a
// schema; see README.md for its form. Exit codes: 0 created, 1 refused
// (bad schema, existing table, ...), 2 wrong arguments.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_read.h"
#include "platform/file_names.h"
#include "tables/format/codepage.h"
#include "tables/index/collation.h"
#include "tables/storage/error.h"
#include "tables/table/table_writer.h"

namespace lumo::cli {

namespace fs = std::filesystem;

namespace {

// The type names a schema may use, matched exactly and in lower case. `sized` decides whether
// "size" is required or refused for the type.
const struct {
  const char* name;
  FieldType type;
  bool sized;
} kTypes[] = {
    {"alpha", FieldType::kAlpha, true},
    {"date", FieldType::kDate, false},
    {"short", FieldType::kShort, false},
    {"long", FieldType::kLong, false},
    {"currency", FieldType::kCurrency, false},
    {"number", FieldType::kNumber, false},
    {"logical", FieldType::kLogical, false},
    {"memo", FieldType::kMemo, true},
    {"blob", FieldType::kBlob, true},
    {"fmtmemo", FieldType::kFmtMemo, true},
    {"ole", FieldType::kOle, true},
    {"graphic", FieldType::kGraphic, true},
    {"time", FieldType::kTime, false},
    {"timestamp", FieldType::kTimestamp, false},
    {"autoinc", FieldType::kAutoInc, false},
    {"bcd", FieldType::kBcd, true},
    {"bytes", FieldType::kBytes, true},
};

// Reads an optional whole number; a missing member and null both give the fallback. The range test
// is written as a negated comparison so that NaN fails it too. Then 2.5 is refused because it
// comes back from int as 2, and 3e9 because it exceeds INT_MAX.
int IntMember(const Json& j, const char* key, int fallback) {
  const Json* v = j.Find(key);
  if (!v || v->kind == Json::Kind::kNull) return fallback;
  // Out of an int's range first: converting such a number would be undefined.
  if (v->kind != Json::Kind::kNumber || !(std::fabs(v->number) <= INT_MAX) ||
      v->number != double(int(v->number)))
    throw JsonError(std::string("\"") + key + "\" must be a whole number");
  return int(v->number);
}

// Nothing is converted to text: "level": 7 without quotes is an error, while "level": "7" is
// accepted.
std::string TextMember(const Json& j, const char* key, const std::string& fallback) {
  const Json* v = j.Find(key);
  if (!v || v->kind == Json::Kind::kNull) return fallback;
  if (v->kind != Json::Kind::kString) throw JsonError(std::string("\"") + key + "\" must be text");
  return v->text;
}

// Missing or null means false; a number such as 1 is refused.
bool BoolMember(const Json& j, const char* key) {
  const Json* v = j.Find(key);
  if (!v || v->kind == Json::Kind::kNull) return false;
  if (v->kind != Json::Kind::kBool)
    throw JsonError(std::string("\"") + key + "\" must be true or false");
  return v->boolean;
}

// Builds the table's layout from the parsed schema and throws JsonError at the first mistake. The
// order matters: level and sort order must be known before the code page for names can be worked
// out, and that code page before any field or index name is converted. Members it does not look up
// are ignored.
TableLayout LayoutFromJson(const Json& j) {
  if (j.kind != Json::Kind::kObject) throw JsonError("the schema must be an object");
  TableLayout s;
  std::string level = TextMember(j, "level", "7.0");
  if (level == "7.0" || level == "7") {
    s.file_version = kVersion70;
  } else if (level == "5.0" || level == "5") {
    s.file_version = kVersion50;
  } else if (level == "4.0" || level == "4") {
    s.file_version = kVersion40;
  } else {
    throw JsonError("\"level\" must be \"4.0\", \"5.0\" or \"7.0\"");
  }
  s.block_size = IntMember(j, "block_size", 4096);
  // Code page 0 is a table that names none, as BDE wrote them at level 4;
  // its text is in the DOS code page its sort order implies.
  const Json* code_page = j.Find("code_page");
  // IntMember treats null like a missing member, so the two are told apart here: null gives code
  // page 0, a missing member gives 1254.
  const bool no_code_page = code_page && code_page->kind == Json::Kind::kNull;
  int cp = no_code_page ? 0 : IntMember(j, "code_page", 1254);
  if (cp < 0 || cp > 65535 || (cp != 0 && !IsKnownCodePage(cp)))
    throw JsonError("code page " + std::to_string(cp) + " is not known");
  // The range test above must come before this cast, which would turn 65537 into 1.
  s.code_page = uint16_t(cp);
  s.sort_order = TextMember(j, "sort_order", "ANTURK");
  // The layout keeps code page 0; only the local cp changes, so that names have a real code page
  // to be converted to. Dump makes the same call to choose how it decodes a table when no code
  // page is given.
  if (cp == 0) {
    TableHeader h;
    h.file_version = s.file_version;
    h.sort_order_id = s.sort_order;
    cp = TableTextCodePage(h, SystemAnsiCodePage());
  }
  s.key_fields = IntMember(j, "key_fields", 0);
  const Json* fields = j.Find("fields");
  if (!fields || fields->kind != Json::Kind::kArray) throw JsonError("\"fields\" must be a list");
  for (const Json& f : fields->items) {
    if (f.kind != Json::Kind::kObject) throw JsonError("every field must be an object");
    std::string name = Utf8ToAnsi(TextMember(f, "name", ""), cp);
    std::string type = TextMember(f, "type", "");
    const auto* t = std::find_if(std::begin(kTypes), std::end(kTypes),
                                 [&](const auto& k) { return type == k.name; });
    if (t == std::end(kTypes))
      throw JsonError("field \"" + TextMember(f, "name", "") + "\": unknown type \"" + type + "\"");
    // -1 stands for no size given, which keeps an explicit 0 distinct from a missing size.
    int size = IntMember(f, "size", -1);
    if (t->sized && size < 0)
      throw JsonError("field \"" + TextMember(f, "name", "") + "\" needs a size");
    if (!t->sized && size >= 0)
      throw JsonError("field \"" + TextMember(f, "name", "") + "\": type " + type +
                      " takes no size");
    // This also keeps the addition of 10 below from overflowing.
    if (size > 255) throw JsonError("field \"" + TextMember(f, "name", "") + "\": size too large");
    // Memos and blobs: the size is the part of the value kept in the record;
    // the record also holds a 10-byte pointer into the .MB.
    bool blob = IsBlobType(t->type);
    // A memo of size 240 is stored as 250. The largest size for these types is 245, giving 255;
    // 246 gives 256 and is refused, since the stored size must fit in one byte. A type that takes
    // no size is stored as 0.
    int stored = blob ? size + 10 : (size < 0 ? 0 : size);
    if (stored > 255)
      throw JsonError("field \"" + TextMember(f, "name", "") + "\": size too large");
    s.fields.push_back(FieldDesc{name, t->type, uint8_t(stored), 0});
  }
  // The list may be left out, but unlike the optional members above a null here is refused,
  // because it is not a list.
  if (const Json* idx = j.Find("indexes")) {
    if (idx->kind != Json::Kind::kArray) throw JsonError("\"indexes\" must be a list");
    for (const Json& i : idx->items) {
      if (i.kind != Json::Kind::kObject) throw JsonError("every index must be an object");
      IndexLayout is;
      is.name = Utf8ToAnsi(TextMember(i, "name", ""), cp);
      const Json* names = i.Find("fields");
      if (!names || names->kind != Json::Kind::kArray) throw JsonError("an index needs \"fields\"");
      for (const Json& n : names->items) {
        if (n.kind != Json::Kind::kString) throw JsonError("index fields are field names");
        // Names are converted with the same code page as the field names, so equal names in the
        // schema give equal bytes in the layout. Whether such a field exists is not checked here.
        is.fields.push_back(Utf8ToAnsi(n.text, cp));
      }
      is.case_insensitive = BoolMember(i, "case_insensitive");
      is.descending = BoolMember(i, "descending");
      s.indexes.push_back(is);
    }
  }
  return s;
}

}  // namespace

// Reads the arguments, then the schema, and only then creates the table, so a mistake in the
// schema is reported before CreateTable is called.
int Create(const std::vector<std::string>& args, std::FILE* /*out*/, std::FILE* err) {
  std::string file, schema;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--schema" && i + 1 < args.size()) {
      schema = args[++i];
    } else if (args[i].rfind("--schema=", 0) == 0) {
      schema = args[i].substr(9);
    } else if (file.empty() && !args[i].empty() && args[i][0] != '-') {
      file = args[i];
    } else {
      // An empty file name marks the arguments as wrong for the test after the loop. A second file
      // name, an unknown option and a final --schema without a value all end here.
      file.clear();
      break;
    }
  }
  if (file.empty() || schema.empty()) {
    std::fputs("usage: lumoex create FILE --schema SCHEMA.json\n", err);
    return kExitUsage;
  }
  const fs::path schema_path = PathFromUtf8(schema);
  std::ifstream in(schema_path, std::ios::binary);
  if (!in) {
    std::fprintf(err, "lumoex: %s: cannot be read\n", schema.c_str());
    std::error_code ec;
    // Tells a schema that is there but will not open from one that is missing. The error_code form
    // does not throw on a system error; such a failure counts as missing.
    return fs::exists(schema_path, ec) ? kExitIoError : kExitNoInput;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    TableLayout layout = LayoutFromJson(ParseJson(text.str()));
    CreateTable(PathFromUtf8(file), layout);
  } catch (const JsonError& e) {
    // The messages of LayoutFromJson do not name the schema file, so it is put in front.
    std::fprintf(err, "lumoex: %s: %s\n", schema.c_str(), e.what());
    return kExitBadData;
  } catch (const std::exception& e) {
    std::fprintf(err, "lumoex: %s\n", e.what());
    return ExitCodeOf(e);
  }
  return kExitOk;
}

}  // namespace lumo::cli
