// A field of an open handle (Field): the conversions between the values a
// table stores and what the handle's user reads and writes (AsInteger,
// AsFloat, AsDateTime, AsAnsiString, AsString, AsBoolean and their Set
// forms), with the value rules of dataset.h and the translation of an OEM
// table's text.
#include "tables/dataset/dataset.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "columns.h"
#include "dataset_state.h"
#include "field_value.h"
#include "tables/format/codepage.h"
#include "tables/format/format.h"

namespace lumo {

namespace {

// A number as the user may type it: blanks around it, '.' or the user's
// decimal separator, an exponent. Returns nullopt for anything else.
std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Text of blanks alone ends here, so s[0] below has a character to look at.
  if (text.empty()) return std::nullopt;
  std::string s(text);
  // With ',' as the user's separator, "1,5" becomes "1.5" and so does a typed "1.5". Grouped
  // digits fail: "1.234,5" becomes "1.234.5", where parsing stops at the second point. A separator
  // outside ASCII is not replaced, since one char of the text cannot equal it.
  char16_t sep = UserDecimalSeparator();
  for (char& c : s) {
    if (sep < 0x80 && c == static_cast<char>(sep)) c = '.';
  }
  // std::from_chars takes no leading plus sign. A lone "+" leaves an empty string, which it then
  // refuses.
  if (s[0] == '+') s.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The parse must use up the whole text, or "12abc" would pass as 12. The finiteness test is
  // needed because std::from_chars also reads "inf" and "nan".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// Kept as a double so that dividing a count of milliseconds gives a fraction of a day: 43,200,000
// ms becomes 0.5.
constexpr double kMsPerDay = static_cast<double>(kMillisecondsPerDay);

// The text between single quotes, for messages.
std::string Quote(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q += '\'';
  q.append(text);
  q += '\'';
  return q;
}

// The index is not checked here; it must be the position of a column in the open table.
const FieldDesc& ColumnOf(const DataSet::Impl& impl, int column) {
  return impl.table.columns[static_cast<size_t>(column)];
}

// Being noreturn, it can stand as the last statement of a method that returns a value. `value`
// stays empty unless the caller has a refused value to report.
[[noreturn]] void FieldFail(const std::string& error_name, const Field& f, const std::string& what,
                            std::string value = {}) {
  throw FieldError(error_name, f.FieldName(), std::move(value),
                   "Field '" + f.FieldName() + "': " + what);
}

// A number as the user sees it, for a message.
std::string NumberText(double value) {
  return Utf16ToUtf8(FloatToText(value, UserDecimalSeparator()));
}

// A date as the user sees it, also one outside the years a table can hold
// ("31.12.0000"); a value that is no day at all as a number.
std::string DateText(TDateTime value) {
  // Moves the day count from the TDateTime zero to the table's own day numbers. The 0 for a
  // non-finite value is a filler that the next line discards; that line also checks the range
  // before the cast, because converting a double that does not fit an int32_t is undefined.
  const double day = std::isfinite(value) ? std::trunc(value) + kDateDayOfDelphiZero : 0;
  if (!std::isfinite(value) || day < INT32_MIN || day > INT32_MAX) return NumberText(value);
  return DayNumberToText(static_cast<int32_t>(day));
}

}  // namespace

// Reads and writes go through `owner`, which must therefore outlive the field. `column` indexes
// the table's columns, the current row and the edit buffer alike.
Field::Field(DataSet* owner, std::string name, FieldKind kind, int size, int column)
    : owner_(owner), name_(std::move(name)), kind_(kind), size_(size), column_(column) {}

// Throws an error naming the table and this field; the second form also
// gives the value refused, as text.
#define LUMO_FIELD_FAIL(what) FieldFail(owner_->ErrorName(), *this, what)
#define LUMO_VALUE_FAIL(value_text, what) FieldFail(owner_->ErrorName(), *this, what, value_text)

// A missing row, as at Eof or on a closed handle, counts as null just like a stored blank. In Edit
// and Insert the answer comes from the row being written, because Current returns the buffer then.
bool Field::IsNull() const {
  const Value* v = owner_->impl_->Current(column_);
  return v == nullptr || v->is_blank();
}

// The stored kind picks the conversion and the column type refines it, since dates, times and
// plain integers share the integer kind. Blank or no row reads as 0, so a caller that must tell
// blank from zero asks IsNull.
double Field::AsFloat() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  switch (v->kind()) {
    case Value::Kind::kInteger:
      if (c.type == FieldType::kDate)
        return DayNumberToDateTime(static_cast<int32_t>(v->integer()));
      // A time is held as milliseconds and read as a part of a day: 21,600,000 gives 0.25.
      if (c.type == FieldType::kTime) return static_cast<double>(v->integer()) / kMsPerDay;
      return static_cast<double>(v->integer());
    case Value::Kind::kNumber:
      if (c.type == FieldType::kTimestamp) {
        // A timestamp is held as milliseconds on the table's day count. Dividing gives days, and
        // the subtraction moves them to the TDateTime zero; SetAsDateTime does the reverse.
        return v->number() / kMsPerDay - kDateDayOfDelphiZero;
      }
      return v->number();
    case Value::Kind::kLogical:
      LUMO_FIELD_FAIL("a Boolean cannot be read as Float");
    case Value::Kind::kString: {
      // Both text and BCD columns arrive here as strings, so the same number rules apply to them.
      auto n = ParseNumber(v->string());
      if (!n) LUMO_FIELD_FAIL(Quote(v->string()) + " is not a valid floating point value");
      return *n;
    }
    case Value::Kind::kBlank:
      break;
  }
  return 0.0;
}

// There are three routes: plain integers are range-checked, text is parsed strictly as an integer,
// and the rest is read by AsFloat and rounded.
int32_t Field::AsInteger() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  // Dates and times are left out although they are stored as integers: their raw day number or
  // milliseconds would differ from what AsFloat gives, so they take the last route.
  if (v->kind() == Value::Kind::kInteger && c.type != FieldType::kDate &&
      c.type != FieldType::kTime) {
    int64_t i = v->integer();
    if (i < INT32_MIN || i > INT32_MAX) {
      LUMO_VALUE_FAIL(std::to_string(i), "value out of the Integer range");
    }
    return static_cast<int32_t>(i);
  }
  if (v->kind() == Value::Kind::kString && !IsTextType(c.type) && c.type != FieldType::kBcd) {
    LUMO_FIELD_FAIL("cannot be read as Integer");
  }
  // Text must be a whole number: "12.5" fails here although AsFloat reads it, and so does
  // "2147483648", which does not fit. Text of blanks alone is an error too, unlike a blank field,
  // which reads as 0.
  if (v->kind() == Value::Kind::kString && IsTextType(c.type)) {
    const std::string& s = v->string();
    int32_t out = 0;
    std::string_view t = s;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
      LUMO_FIELD_FAIL(Quote(s) + " is not a valid integer value");
    }
    return out;
  }
  // AsFloat would refuse a Boolean as well, but its message would speak of Float.
  if (v->kind() == Value::Kind::kLogical) LUMO_FIELD_FAIL("a Boolean cannot be read as Integer");
  int32_t out = 0;
  const double number = AsFloat();
  if (!RoundHalfEven(number, &out)) {
    LUMO_VALUE_FAIL(NumberText(number), "value out of the Integer range");
  }
  return out;
}

// A number column is accepted, its value taken as a TDateTime. A time column gives the fraction of
// a day alone, without a date.
TDateTime Field::AsDateTime() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return 0.0;
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (c.type == FieldType::kDate || c.type == FieldType::kTimestamp || c.type == FieldType::kTime ||
      IsNumberType(c.type)) {
    return AsFloat();
  }
  LUMO_FIELD_FAIL(std::string("a ") + FieldKindName(KindOf(c.type)) + " cannot be read as a date");
}

// Any nonzero integer is true. Strings must match one of the listed words; another one, such as
// "1", is an error and not false. Floating-point values are refused.
bool Field::AsBoolean() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return false;
  switch (v->kind()) {
    case Value::Kind::kLogical:
      return v->logical();
    case Value::Kind::kInteger:
      return v->integer() != 0;
    case Value::Kind::kString: {
      const std::string& s = v->string();
      if (SameName(s, "True") || SameName(s, "T") || SameName(s, "Y")) return true;
      if (SameName(s, "False") || SameName(s, "F") || SameName(s, "N")) return false;
      LUMO_FIELD_FAIL(Quote(s) + " is not a valid boolean value");
    }
    default:
      LUMO_FIELD_FAIL("cannot be read as Boolean");
  }
}

// Text is decoded straight from the table's code page to UTF-16. Going through AsAnsiString would
// lose characters the ANSI code page lacks and would raise substituted_texts.
std::u16string Field::AsString() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return u"";
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (IsTextType(c.type)) {
    const int oem = IsTranslatedType(c.type) ? owner_->impl_->oem_code_page : 0;
    return oem ? AnsiToUtf16(v->string(), oem) : AnsiToUtf16(v->string());
  }
  return Utf8ToUtf16(AsAnsiString());
}

std::string Field::AsAnsiString() const {
  const Value* v = owner_->impl_->Current(column_);
  if (v == nullptr || v->is_blank()) return "";
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  if (v->kind() == Value::Kind::kString) {
    // OEM text passes through UTF-16 on its way to ANSI. The counter rises by at most one per call
    // however many characters were replaced, and reading the same value again counts again.
    const int oem = owner_->impl_->oem_code_page;
    if (oem && IsTranslatedType(c.type)) {
      bool substituted = false;
      std::string ansi =
          Utf16ToAnsi(AnsiToUtf16(v->string(), oem), SystemAnsiCodePage(), &substituted);
      owner_->impl_->substituted_texts += substituted;
      return ansi;
    }
    return v->string();
  }
  // The value is not a string from here on, so the column type decides the text form. Times and
  // timestamps have no case of their own and appear as the number AsFloat returns.
  switch (c.type) {
    case FieldType::kLogical:
      return v->logical() ? "True" : "False";
    case FieldType::kDate:
      return DayNumberToText(static_cast<int32_t>(v->integer()));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
      return std::to_string(v->integer());
    default:
      // Numbers (and times, timestamps) in the Float text form; ASCII only
      // whenever the separator is.
      return Utf16ToAnsi(FloatToText(AsFloat(), UserDecimalSeparator()));
  }
}

// The error name is made only for the error: it costs a path conversion.
void Field::CheckWritable() const {
  // The buffer holds the row being written only in these two states, so the setters call this
  // before they touch it.
  const DataSetState state = owner_->impl_->state;
  if (state != DataSetState::Edit && state != DataSetState::Insert) {
    throw TableError(owner_->ErrorName(), "table is not in edit or insert mode");
  }
}

// Blanks the column whatever its type, without the type checks the setters make.
void Field::Clear() {
  CheckWritable();
  auto& impl = *owner_->impl_;
  impl.buffer[static_cast<size_t>(column_)] = Value();
}

void Field::SetAsFloat(double value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  // Tested before the column type, so infinities and NaN are refused for all columns alike.
  if (!std::isfinite(value)) LUMO_VALUE_FAIL(NumberText(value), "not a finite number");
  switch (c.type) {
    case FieldType::kNumber:
    case FieldType::kCurrency:
      out = Value::Number(value == 0 ? 0.0 : value);  // no negative zero
      return;
    case FieldType::kShort:
    case FieldType::kLong: {
      int32_t i = 0;
      // This checks just the 32-bit range; SetAsInteger then applies the column's own. For a
      // kShort column 40000 passes here and is refused there.
      if (!RoundHalfEven(value, &i)) LUMO_VALUE_FAIL(NumberText(value), "value out of range");
      SetAsInteger(i);
      return;
    }
    case FieldType::kDate:
    case FieldType::kTimestamp:
      SetAsDateTime(value);
      return;
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      // Passing through SetAsAnsiString gives the digits the same translation and cutting as other
      // text.
      SetAsAnsiString(Utf16ToAnsi(FloatToText(value, UserDecimalSeparator())));
      return;
    case FieldType::kAutoInc:
      LUMO_FIELD_FAIL("an AutoInc field is assigned by the table and cannot be written");
    default:
      LUMO_FIELD_FAIL("cannot be written as Float");
  }
}

void Field::SetAsInteger(int32_t value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kShort:
      // -32768 is refused although 16 bits could hold it; the accepted range is symmetric.
      if (value < -32767 || value > 32767) {
        LUMO_VALUE_FAIL(std::to_string(value),
                        std::to_string(value) + " is out of the Smallint range");
      }
      out = Value::Integer(value);
      return;
    case FieldType::kLong:
      // -2^31 is the blank pattern: a Paradox long cannot hold it.
      if (value == INT32_MIN) {
        LUMO_VALUE_FAIL(std::to_string(value), std::to_string(value) + " cannot be stored");
      }
      out = Value::Integer(value);
      return;
    case FieldType::kAutoInc:
      LUMO_FIELD_FAIL("an AutoInc field is assigned by the table and cannot be written");
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      SetAsAnsiString(std::to_string(value));
      return;
    case FieldType::kLogical:
      out = Value::Logical(value != 0);
      return;
    default:
      // Number, currency, date and timestamp columns are stored by SetAsFloat. The two methods
      // cannot call each other endlessly: SetAsFloat comes back only for kShort and kLong, which
      // are handled above.
      SetAsFloat(static_cast<double>(value));
  }
}

void Field::SetAsDateTime(TDateTime value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  switch (c.type) {
    case FieldType::kDate: {
      int32_t day = 0;
      // A date column stores just the day number, as an integer.
      if (!DateTimeToDayNumber(value, &day)) LUMO_VALUE_FAIL(DateText(value), "not a valid date");
      out = Value::Integer(day);
      return;
    }
    case FieldType::kTimestamp: {
      int32_t day = 0;
      // The day is computed only to validate the value; what gets stored is derived from `value`
      // itself.
      if (!DateTimeToDayNumber(value, &day)) LUMO_VALUE_FAIL(DateText(value), "not a valid date");
      // Rounded to whole milliseconds because a fraction of a day is seldom exact in a double. The
      // offset is added before scaling, mirroring the subtraction in AsFloat.
      double ms = std::round((value + kDateDayOfDelphiZero) * kMsPerDay);
      out = Value::Number(ms);
      return;
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
      SetAsFloat(value);
      return;
    // Text, integer and time columns end here, even though AsDateTime can read a time.
    default:
      LUMO_FIELD_FAIL("cannot be written as a date");
  }
}

void Field::SetAsBoolean(bool value) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  if (c.type == FieldType::kLogical) {
    impl.buffer[static_cast<size_t>(column_)] = Value::Logical(value);
    return;
  }
  if (IsTextType(c.type)) {
    SetAsAnsiString(value ? "True" : "False");
    return;
  }
  LUMO_FIELD_FAIL("cannot be written as Boolean");
}

void Field::SetAsAnsiString(std::string_view bytes) {
  CheckWritable();
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  if (impl.oem_code_page && IsTranslatedType(c.type)) {
    bool substituted = false;
    // `bytes` is ANSI text and goes through UTF-16 to the OEM code page. The counter is raised
    // after StoreText, so a text it refuses by throwing is not counted.
    StoreText(Utf16ToAnsi(AnsiToUtf16(bytes), impl.oem_code_page, &substituted));
    impl.substituted_texts += substituted;
    return;
  }
  StoreText(bytes);
}

// Expects bytes already in the table's code page and a caller that has run CheckWritable. Alpha
// and memo columns keep the bytes; other types parse them.
void Field::StoreText(std::string_view bytes) {
  auto& impl = *owner_->impl_;
  const FieldDesc& c = ColumnOf(impl, column_);
  Value& out = impl.buffer[static_cast<size_t>(column_)];
  if (c.type == FieldType::kAlpha) {
    // An alpha value is cut to the column size without an error. Empty text is stored as blank, so
    // the two cannot be told apart afterwards.
    std::string_view kept = CutText(bytes, c.size);
    out = kept.empty() ? Value() : Value::String(std::string(kept));
    return;
  }
  if (c.type == FieldType::kMemo || c.type == FieldType::kFmtMemo) {
    out = bytes.empty() ? Value() : Value::String(std::string(bytes));
    return;
  }
  // A number or date given as text; the empty text makes the field blank.
  std::string_view t = bytes;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (t.empty()) {
    out = Value();
    return;
  }
  if (c.type == FieldType::kLogical) {
    // Only the full words are accepted on writing; "T" and "Y", which AsBoolean reads from text,
    // are errors here.
    if (SameName(t, "True")) {
      out = Value::Logical(true);
    } else if (SameName(t, "False")) {
      out = Value::Logical(false);
    } else {
      LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid boolean value");
    }
    return;
  }
  auto n = ParseNumber(t);
  if (!n) LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid number");
  if (c.type == FieldType::kShort || c.type == FieldType::kLong) {
    // Text with a fraction is refused for integer columns: "2.5" fails while "2.0" and "1e3" pass.
    // SetAsFloat alone would round it.
    if (*n != std::trunc(*n)) {
      LUMO_FIELD_FAIL(Quote(bytes) + " is not a valid integer value");
    }
  }
  // Range checks and the conversion to the column's type are left to SetAsFloat.
  SetAsFloat(*n);
}

void Field::SetAsString(std::u16string_view text) {
  const FieldDesc& c = ColumnOf(*owner_->impl_, column_);
  const int oem = owner_->impl_->oem_code_page;
  // Goes straight from UTF-16 to OEM, because a detour through ANSI would lose characters that
  // only the OEM code page has. This skips SetAsAnsiString and its state check, hence the
  // CheckWritable here.
  if (IsTranslatedType(c.type) && oem) {
    CheckWritable();
    bool substituted = false;
    StoreText(Utf16ToAnsi(text, oem, &substituted));
    owner_->impl_->substituted_texts += substituted;
  } else if (IsTextType(c.type)) {
    SetAsAnsiString(Utf16ToAnsi(text));
  } else {
    // Numbers and Boolean words are ASCII in either encoding; UTF-8 keeps other characters intact
    // for the error message that quotes the text.
    SetAsAnsiString(Utf16ToUtf8(text));
  }
}

}  // namespace lumo
