// The parser of the local SQL statements a query handle runs (local_sql.h).
#include "local_sql.h"

#include <cctype>
#include <initializer_list>
#include <vector>

namespace lumo {

namespace {

// Recognises three fixed statement shapes by walking a token list once from left to right. Each
// parser step either consumes its tokens and returns true, or records an error and returns false,
// so ParseSql chains the steps with && and stops at the first mismatch. The tokens are views into
// the caller's text, which must outlive the parser. The statement is built in a local and handed
// over only when the whole text has matched.
constexpr size_t kMaxIdentifier = 64;

// Spelled out as ASCII ranges, so the result does not depend on the C locale and bytes from 0x80
// up never count as letters.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits the text into words (runs of identifier characters) and single
// signs; anything that is neither ends up as a one-character token too, and
// is then refused by the grammar.
std::vector<std::string_view> Tokenize(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
    } else if (IsIdentChar(text[i])) {
      // A digit may start a run, so the size in CHAR(20) is one token. It also makes "2abc" one
      // token, which IsPlainIdentifier then refuses.
      size_t start = i;
      while (i < text.size() && IsIdentChar(text[i])) ++i;
      tokens.push_back(text.substr(start, i - start));
    } else {
      tokens.push_back(text.substr(i, 1));
      ++i;
    }
  }
  return tokens;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, hence the casts from a possibly
    // signed char.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : tokens_(Tokenize(text)) {}

  // Also matches signs such as "(" and "*", which are tokens like any word. The position moves
  // only on a match.
  bool Keyword(std::string_view word) {
    if (pos_ < tokens_.size() && EqualsNoCase(tokens_[pos_], word)) {
      ++pos_;
      return true;
    }
    return Fail({"expected ", word});
  }
  // Looks without consuming or recording an error, so ParseSql can choose a branch before it
  // commits to one.
  bool PeekKeyword(std::string_view word) const {
    return pos_ < tokens_.size() && EqualsNoCase(tokens_[pos_], word);
  }
  bool Identifier(const char* what, std::string* out) {
    if (pos_ >= tokens_.size()) return Fail({"expected a ", what, " name"});
    std::string_view t = tokens_[pos_];
    // Words of the grammar are not reserved: SELECT * FROM from reads a table named "from".
    if (!IsPlainIdentifier(t)) return Fail({"'", t, "' is not a plain ", what, " name"});
    // A name directly followed by '.' would be a path or an extension.
    if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1] == ".") {
      return Fail({"a ", what, " name must be a plain name, without '.'"});
    }
    *out = std::string(t);
    ++pos_;
    return true;
  }
  bool Size(int* out) {
    if (pos_ >= tokens_.size()) return Fail({"expected a size"});
    std::string_view t = tokens_[pos_];
    int value = 0;
    // At most three digits keeps value at 999 or less, so it cannot overflow. Leading zeros count
    // toward the limit: "007" is 7, while "0007" is refused.
    if (t.empty() || t.size() > 3) return Fail({"size must be 1 to 255"});
    for (char c : t) {
      if (c < '0' || c > '9') return Fail({"size must be 1 to 255"});
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 255) return Fail({"size must be 1 to 255"});
    *out = value;
    ++pos_;
    return true;
  }
  // Without this last step a matching beginning would be enough, and a trailing ';' or a second
  // statement would be silently ignored.
  bool End() {
    if (pos_ == tokens_.size()) return true;
    return Fail({"unexpected '", tokens_[pos_], "' after the statement"});
  }
  // Keeps the first failure only: it is the one nearest the fault.
  bool Fail(std::initializer_list<std::string_view> parts) {
    if (error_.empty()) {
      for (std::string_view part : parts) error_.append(part);
    }
    // Returns false in every case, so a step can report and give up in one return.
    return false;
  }
  const std::string& error() const { return error_; }
  bool empty() const { return tokens_.empty(); }

 private:
  std::vector<std::string_view> tokens_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// The empty test must come first, as name[0] is read in the same condition.
bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifier || !IsIdentStart(name[0])) return false;
  for (char c : name) {
    if (!IsIdentChar(c)) return false;
  }
  return true;
}

bool ParseSql(std::string_view text, SqlStatement* st, std::string* error) {
  Parser p(text);
  SqlStatement out;
  bool ok = false;
  if (p.empty()) {
    p.Fail({"empty statement"});
  } else if (p.PeekKeyword("SELECT")) {
    p.Keyword("SELECT");
    // Anything but "*" is taken as the MAX form, so SELECT name FROM t fails with "expected MAX".
    if (p.PeekKeyword("*")) {
      out.kind = SqlStatement::Kind::SelectAll;
      ok = p.Keyword("*") && p.Keyword("FROM") && p.Identifier("table", &out.table) && p.End();
    } else {
      out.kind = SqlStatement::Kind::SelectMax;
      // For SELECT MAX(Id) AS Top FROM orders this leaves column "Id", alias "Top" and table
      // "orders". A bad alias is reported as a column name.
      ok = p.Keyword("MAX") && p.Keyword("(") && p.Identifier("column", &out.column) &&
           p.Keyword(")") && p.Keyword("AS") && p.Identifier("column", &out.alias) &&
           p.Keyword("FROM") && p.Identifier("table", &out.table) && p.End();
    }
  } else if (p.PeekKeyword("ALTER")) {
    out.kind = SqlStatement::Kind::AlterAddChar;
    ok = p.Keyword("ALTER") && p.Keyword("TABLE") && p.Identifier("table", &out.table) &&
         p.Keyword("ADD") && p.Identifier("column", &out.column) && p.Keyword("CHAR") &&
         p.Keyword("(") && p.Size(&out.size) && p.Keyword(")") && p.End();
  } else {
    p.Fail(
        {"only SELECT MAX(...) AS ... FROM, SELECT * FROM and ALTER TABLE ... ADD ... "
         "CHAR(n) are supported"});
  }
  // On failure the caller's statement keeps its old content; only the error is written.
  if (!ok) {
    error->assign("unsupported statement: ");
    error->append(p.error());
    return false;
  }
  *st = std::move(out);
  return true;
}

}  // namespace lumo
