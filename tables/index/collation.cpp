#include "tables/index/collation.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <string>

namespace lumo {

namespace {

std::string_view Text(std::string_view field) {
  size_t end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

// Byte order ("ascii", and "DBWINUS0", its counterpart for the ANSI code
// page); case-insensitive indexes fold a-z onto A-Z.
class ByteOrder : public Collation {
 public:
  int Compare(std::string_view a, std::string_view b, bool case_insensitive) const override {
    std::string_view x = Text(a), y = Text(b);
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      int cx = uint8_t(x[i]), cy = uint8_t(y[i]);
      if (case_insensitive) {
        if (cx >= 'a' && cx <= 'z') cx -= 32;
        if (cy >= 'a' && cy <= 'z') cy -= 32;
      }
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  }
};

const ByteOrder kByteOrder;

// A dictionary order given by per-byte weights, as the language drivers
// define them:
//
//   primary    the letter, with case and accents mostly ignored;
//   secondary  case and accent, 0 for a byte that has none;
//   expand_to  for a letter that sorts as two (Ä as "AE", ß as "SS"), the
//              second letter; the letter itself stands for the first;
//   upper      the byte a case-insensitive index compares instead.
//
// Two texts compare by their primary weights, element by element, and a
// text that ends first sorts first. Texts equal in every primary weight are
// told apart by the first element whose secondary weight differs, then by
// the first place where one text has a letter that sorts as two and the
// other spells both letters out (the spelt-out form first). A case-sensitive
// key that is still equal falls back to byte order, so distinct texts never
// compare equal.
struct Weights {
  uint8_t primary[256];
  uint8_t secondary[256];
  uint8_t upper[256];
  uint8_t expand_to[256];
};

class WeightedOrder : public Collation {
 public:
  explicit WeightedOrder(const Weights& w) : w_(w) {}

  int Compare(std::string_view a, std::string_view b, bool case_insensitive) const override {
    Elements x(w_, Text(a), case_insensitive), y(w_, Text(b), case_insensitive);
    int secondary = 0, expansion = 0;
    for (;;) {
      Element ex, ey;
      bool more_x = x.Next(&ex), more_y = y.Next(&ey);
      if (!more_x || !more_y) {
        if (more_x != more_y) return more_x ? 1 : -1;
        break;
      }
      if (ex.primary != ey.primary) return ex.primary < ey.primary ? -1 : 1;
      if (ex.secondary != ey.secondary) {
        if (secondary == 0) secondary = ex.secondary < ey.secondary ? -1 : 1;
      } else if (ex.expands != ey.expands && expansion == 0) {
        expansion = ex.expands ? 1 : -1;
      }
    }
    if (secondary != 0) return secondary;
    if (expansion != 0) return expansion;
    if (case_insensitive) return 0;
    int c = Text(a).compare(Text(b));
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
  }

 private:
  struct Element {
    uint8_t primary = 0, secondary = 0;
    bool expands = false;
  };

  // The weighted elements of a text, one per byte plus one for the second
  // letter of each letter that sorts as two.
  class Elements {
   public:
    Elements(const Weights& w, std::string_view s, bool fold) : w_(w), s_(s), fold_(fold) {}

    bool Next(Element* e) {
      if (pending_ != 0) {
        *e = Of(pending_);
        pending_ = 0;
        return true;
      }
      if (pos_ == s_.size()) return false;
      uint8_t c = uint8_t(s_[pos_++]);
      if (fold_) c = w_.upper[c];
      *e = Of(c);
      if (uint8_t second = w_.expand_to[c]; second != 0) {
        pending_ = fold_ ? w_.upper[second] : second;
        e->expands = true;
      }
      return true;
    }

   private:
    Element Of(uint8_t c) const { return {w_.primary[c], w_.secondary[c], false}; }

    const Weights& w_;
    std::string_view s_;
    bool fold_;
    size_t pos_ = 0;
    uint8_t pending_ = 0;
  };

  const Weights& w_;
};

// One letter of a weight table: the byte, its primary and secondary weight
// (0: none) and, for a letter that sorts as two, the second letter.
struct Letter {
  uint8_t byte, primary, secondary, expand_to;
};

void SetLetters(Weights& w, const Letter* letters, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Letter& l = letters[i];
    w.primary[l.byte] = l.primary;
    w.secondary[l.byte] = l.secondary;
    w.expand_to[l.byte] = l.expand_to;
  }
}

// Upper case in code pages 1252 and 1254: a-z, and the accented small
// letters 0xE0-0xFE (except the division sign 0xF7) onto 0xC0-0xDE; ÿ
// becomes Y.
void SetLatinUpper(Weights& w) {
  for (int c = 0; c < 256; ++c) w.upper[c] = uint8_t(c);
  for (int c = 'a'; c <= 'z'; ++c) w.upper[c] = uint8_t(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) w.upper[c] = uint8_t(c - 32);
  w.upper[0xFF] = 'Y';
}

// Secondary weights of A-Z in the ANSI international orders (+1 for the
// upper-case letter over its small one, which weighs 1); `a_weight` and
// `o_weight` differ between the orders.
void SetPlainLetters(Weights& w, uint8_t a_weight, uint8_t o_weight) {
  static const uint8_t kUpper[26] = {0, 2, 3, 3, 6, 2, 2, 2, 6, 2, 2, 2, 2,
                                     3, 0, 2, 2, 2, 2, 2, 5, 2, 2, 2, 4, 2};
  for (int i = 0; i < 26; ++i) {
    w.primary['A' + i] = w.primary['a' + i] = uint8_t('A' + i);
    w.secondary['A' + i] = kUpper[i];
    w.secondary['a' + i] = 1;
  }
  w.secondary[int('A')] = a_weight;
  w.secondary[int('O')] = o_weight;
}

// "Pdox ANSI INTL850" (ANSII850), code page 1252. Accented letters sort
// with their base letter, Ä Ö Ü as AE OE UE, ß as SS, Þ as TH; ª and º with
// A and O; other bytes in byte order after the letters.
Weights MakeAnsiIntl850() {
  Weights w{};
  SetLatinUpper(w);
  for (int c = 0; c < 256; ++c) w.primary[c] = uint8_t(c);
  for (int c = 123; c <= 169; ++c) w.primary[c] = uint8_t(c - 26);
  for (int c = 171; c <= 185; ++c) w.primary[c] = uint8_t(c - 27);
  for (int c = 187; c <= 191; ++c) w.primary[c] = uint8_t(c - 28);
  SetPlainLetters(w, 9, 8);
  static const Letter kLetters[] = {
      {170, 'A', 2, 0},    {186, 'O', 2, 0},   {192, 'A', 12, 0},   {193, 'A', 11, 0},
      {194, 'A', 13, 0},   {195, 'A', 15, 0},  {196, 'A', 16, 'E'}, {197, 'A', 14, 0},
      {198, 'A', 10, 0},   {199, 'C', 4, 0},   {200, 'E', 9, 0},    {201, 'E', 8, 0},
      {202, 'E', 10, 0},   {203, 'E', 7, 0},   {204, 'I', 9, 0},    {205, 'I', 8, 0},
      {206, 'I', 10, 0},   {207, 'I', 7, 0},   {208, 'D', 4, 0},    {209, 'N', 4, 0},
      {210, 'O', 10, 0},   {211, 'O', 9, 0},   {212, 'O', 11, 0},   {213, 'O', 12, 0},
      {214, 'O', 14, 'E'}, {215, 164, 0, 0},   {216, 'O', 13, 0},   {217, 'U', 7, 0},
      {218, 'U', 6, 0},    {219, 'U', 8, 0},   {220, 'U', 9, 'E'},  {221, 'Y', 5, 0},
      {222, 'T', 3, 'H'},  {223, 'S', 3, 's'}, {224, 'A', 5, 0},    {225, 'A', 4, 0},
      {226, 'A', 6, 0},    {227, 'A', 8, 0},   {228, 'A', 16, 'e'}, {229, 'A', 7, 0},
      {230, 'A', 3, 0},    {231, 'C', 2, 0},   {232, 'E', 4, 0},    {233, 'E', 3, 0},
      {234, 'E', 5, 0},    {235, 'E', 2, 0},   {236, 'I', 4, 0},    {237, 'I', 3, 0},
      {238, 'I', 5, 0},    {239, 'I', 2, 0},   {240, 'D', 2, 0},    {241, 'N', 2, 0},
      {242, 'O', 4, 0},    {243, 'O', 3, 0},   {244, 'O', 5, 0},    {245, 'O', 6, 0},
      {246, 'O', 14, 'e'}, {247, 165, 0, 0},   {248, 'O', 7, 0},    {249, 'U', 3, 0},
      {250, 'U', 2, 0},    {251, 'U', 4, 0},   {252, 'U', 9, 'e'},  {253, 'Y', 3, 0},
      {254, 'T', 3, 'h'},  {255, 'Y', 2, 0},
  };
  SetLetters(w, kLetters, std::size(kLetters));
  return w;
}

// "Pdox ANSI INTL" (ANSIINTL), code page 1252. As ANSII850, but Å and Æ are
// letters of their own after Z (å Å right after Z, æ Æ after the byte 127),
// ª and º are symbols, and the accent weights differ.
Weights MakeAnsiIntl() {
  Weights w{};
  SetLatinUpper(w);
  for (int c = 0; c < 256; ++c) w.primary[c] = uint8_t(c);
  for (int c = 91; c <= 96; ++c) w.primary[c] = uint8_t(c + 2);
  for (int c = 123; c <= 127; ++c) w.primary[c] = uint8_t(c - 24);
  for (int c = 128; c <= 191; ++c) w.primary[c] = uint8_t(c - 22);
  SetPlainLetters(w, 6, 7);
  static const Letter kLetters[] = {
      {192, 'A', 8, 0},    {193, 'A', 7, 0},  {194, 'A', 9, 0},    {195, 'A', 10, 0},
      {196, 'A', 11, 'E'}, {197, 92, 0, 0},   {198, 105, 0, 0},    {199, 'C', 4, 0},
      {200, 'E', 9, 0},    {201, 'E', 8, 0},  {202, 'E', 10, 0},   {203, 'E', 7, 0},
      {204, 'I', 9, 0},    {205, 'I', 8, 0},  {206, 'I', 10, 0},   {207, 'I', 7, 0},
      {208, 'D', 4, 0},    {209, 'N', 4, 0},  {210, 'O', 9, 0},    {211, 'O', 8, 0},
      {212, 'O', 10, 0},   {213, 'O', 11, 0}, {214, 'O', 13, 'E'}, {215, 170, 0, 0},
      {216, 'O', 12, 0},   {217, 'U', 7, 0},  {218, 'U', 6, 0},    {219, 'U', 8, 0},
      {220, 'U', 9, 'E'},  {221, 'Y', 5, 0},  {222, 'T', 3, 'H'},  {223, 'S', 3, 's'},
      {224, 'A', 3, 0},    {225, 'A', 2, 0},  {226, 'A', 4, 0},    {227, 'A', 5, 0},
      {228, 'A', 11, 'e'}, {229, 91, 0, 0},   {230, 104, 0, 0},    {231, 'C', 2, 0},
      {232, 'E', 4, 0},    {233, 'E', 3, 0},  {234, 'E', 5, 0},    {235, 'E', 2, 0},
      {236, 'I', 4, 0},    {237, 'I', 3, 0},  {238, 'I', 5, 0},    {239, 'I', 2, 0},
      {240, 'D', 2, 0},    {241, 'N', 2, 0},  {242, 'O', 3, 0},    {243, 'O', 2, 0},
      {244, 'O', 4, 0},    {245, 'O', 5, 0},  {246, 'O', 13, 'e'}, {247, 171, 0, 0},
      {248, 'O', 6, 0},    {249, 'U', 3, 0},  {250, 'U', 2, 0},    {251, 'U', 4, 0},
      {252, 'U', 9, 'e'},  {253, 'Y', 3, 0},  {254, 'T', 3, 'h'},  {255, 'Y', 2, 0},
  };
  SetLetters(w, kLetters, std::size(kLetters));
  return w;
}

// "Pdox ANSI Turkish" (ANTURK), code page 1254. In that code page 0xD0/0xF0
// are G/g with breve, 0xDD/0xFD dotted capital I and dotless small i, 0xDE/0xFE
// S/s with cedilla. Turkish order: C < Ç < D, G < Ğ < H, I (and ı) < İ (and i)
// < J, O < Ö < P, S < Ş < T, U < Ü < V; other accented letters sort with
// their base letter.
Weights MakeTurkish() {
  Weights w{};
  for (int c = 0; c < 256; ++c) {
    w.primary[c] = uint8_t(c <= 64 ? c : 0);
    w.upper[c] = uint8_t(c);
  }
  // Punctuation and symbols keep their relative byte order after the letters' range.
  for (int c = 91; c <= 96; ++c) w.primary[c] = uint8_t(97 + (c - 91));
  for (int c = 123; c <= 191; ++c) w.primary[c] = uint8_t(103 + (c - 123));
  w.primary[215] = 172;
  w.primary[216] = 173;
  w.primary[247] = 174;
  w.primary[248] = 175;
  // Letters: {byte, primary, secondary}.
  static const uint8_t kLetters[][3] = {
      {'A', 65, 7},  {'B', 66, 1},  {'C', 67, 1},  {'D', 69, 1}, {'E', 70, 5},  {'F', 71, 1},
      {'G', 72, 1},  {'H', 74, 1},  {'I', 75, 5},  {'J', 77, 1}, {'K', 78, 1},  {'L', 79, 1},
      {'M', 80, 1},  {'N', 81, 2},  {'O', 82, 5},  {'P', 84, 1}, {'Q', 85, 1},  {'R', 86, 1},
      {'S', 87, 1},  {'T', 89, 1},  {'U', 90, 4},  {'V', 92, 1}, {'W', 93, 1},  {'X', 94, 1},
      {'Y', 95, 2},  {'Z', 96, 1},  {'a', 65, 0},  {'b', 66, 0}, {'c', 67, 0},  {'d', 69, 0},
      {'e', 70, 0},  {'f', 71, 0},  {'g', 72, 0},  {'h', 74, 0}, {'i', 76, 0},  {'j', 77, 0},
      {'k', 78, 0},  {'l', 79, 0},  {'m', 80, 0},  {'n', 81, 0}, {'o', 82, 0},  {'p', 84, 0},
      {'q', 85, 0},  {'r', 86, 0},  {'s', 87, 0},  {'t', 89, 0}, {'u', 90, 0},  {'v', 92, 0},
      {'w', 93, 0},  {'x', 94, 0},  {'y', 95, 0},  {'z', 96, 0}, {192, 65, 9},  {193, 65, 11},
      {194, 65, 10}, {195, 65, 12}, {196, 65, 14}, {197, 65, 8}, {198, 65, 13}, {199, 68, 1},
      {200, 70, 9},  {201, 70, 6},  {202, 70, 7},  {203, 70, 8}, {204, 75, 9},  {205, 75, 6},
      {206, 75, 7},  {207, 75, 8},  {208, 73, 1},  {209, 81, 3}, {210, 82, 8},  {211, 82, 6},
      {212, 82, 7},  {213, 82, 9},  {214, 83, 1},  {217, 90, 7}, {218, 90, 5},  {219, 90, 6},
      {220, 91, 1},  {221, 76, 1},  {222, 88, 1},  {223, 87, 2}, {224, 65, 2},  {225, 65, 4},
      {226, 65, 3},  {227, 65, 5},  {228, 65, 14}, {229, 65, 1}, {230, 65, 6},  {231, 68, 0},
      {232, 70, 4},  {233, 70, 1},  {234, 70, 2},  {235, 70, 3}, {236, 75, 4},  {237, 75, 3},
      {238, 75, 2},  {239, 75, 1},  {240, 73, 0},  {241, 81, 1}, {242, 82, 2},  {243, 82, 1},
      {244, 82, 3},  {245, 82, 4},  {246, 83, 0},  {249, 90, 2}, {250, 90, 3},  {251, 90, 1},
      {252, 91, 0},  {253, 75, 0},  {254, 88, 0},  {255, 95, 1},
  };
  for (const auto& l : kLetters) {
    w.primary[l[0]] = l[1];
    w.secondary[l[0]] = uint8_t(l[2] + 1);  // 0 is kept for "no secondary weight"
  }
  for (int c = 'a'; c <= 'z'; ++c) w.upper[c] = uint8_t(c - 32);
  w.upper[int('i')] = 221;  // i -> İ
  w.upper[253] = 'I';       // ı -> I
  for (int c = 224; c <= 254; ++c)
    if (c != 247 && c != 253) w.upper[c] = uint8_t(c - 32);
  w.upper[255] = 'Y';
  w.upper[223] = 223;
  // Letters that sort as two: ä Ä Æ æ as AE, ß as SS.
  w.expand_to[228] = 'e';
  w.expand_to[196] = 'E';
  w.expand_to[223] = 's';
  w.expand_to[198] = 'E';
  w.expand_to[230] = 'e';
  return w;
}

// A Paradox DOS order, written as its drivers define it: every byte of the
// code page once, in ascending order.
//
//   XX-YY     the bytes XX to YY, each a primary weight of its own
//   ( ... )   one primary weight; its members in ascending secondary weight
//   =         joins a member to the previous one with the same weights (the
//             two are told apart by what they expand to)
//   *         marks a letter that sorts as two (its own place, then the
//             second letter of `expansions`)
//
// `expansions` lists each such letter as "84=ae": the byte and the two
// letters it stands for; the first must be of the byte's own group. `upper`
// is the upper case of every byte that has one besides a-z, as "81:9A".
struct DosOrder {
  const char* sequence;
  const char* expansions;
  const char* upper;
};

// "intl", code page 437. Letters sort as a group "lower, lower accented,
// upper, upper accented" each; å Å and æ Æ are letters of their own after z
// and after the byte 127; ä ö ü Ä Ö Ü sort as ae oe ue AE OE UE and ß as ss.
const DosOrder kDosIntl = {
    "00-40 (61 A0 85 83 41 84*=8E*) (62 42) (63 87 43 80) (64 44) (65 89 82 8A 88 45 90) (66 46)"
    " (67 47) (68 48) (69 8B A1 8D 8C 49) (6A 4A) (6B 4B) (6C 4C) (6D 4D) (6E A4 4E A5)"
    " (6F A2 95 93 4F 94*=99*) (70 50) (71 51) (72 52) (73 53 E1*) (74 54) (75 A3 97 96 55 81*=9A*)"
    " (76 56) (77 57) (78 58) (79 98 59) (7A 5A) 86 8F 5B-60 7B-7F 91 92 9B-9F A6-E0 E2-FF",
    "84=ae 8E=AE 94=oe 99=OE 81=ue 9A=UE E1=ss",
    "81:9A 82:45 83:41 84:8E 85:41 86:8F 87:80 88:45 89:45 8A:45 8B:49 8C:49 8D:49 91:92 93:4F"
    " 94:99 95:4F 96:55 97:55 98:59 A0:41 A1:49 A2:4F A3:55 A4:A5 ED:E8",
};

// "swedfin", code page 437. As "intl" up to z, then æ Æ φ Φ å Å as letters
// of their own and the groups ä Ä, ö Ö, ü Ü; nothing expands, ß is a symbol.
const DosOrder kDosSwedFin = {
    "00-40 (61 A0 85 83 41) (62 42) (63 87 43 80) (64 44) (65 89 82 8A 88 45 90) (66 46) (67 47)"
    " (68 48) (69 8B A1 8D 8C 49) (6A 4A) (6B 4B) (6C 4C) (6D 4D) (6E A4 4E A5) (6F A2 95 93 4F)"
    " (70 50) (71 51) (72 52) (73 53) (74 54) (75 A3 97 96 55) (76 56) (77 57) (78 58) (79 98 59)"
    " (7A 5A) 91 92 ED E8 86 8F (84 8E) (94 99) (81 9A) 5B-60 7B-7F 9B-9F A6-E7 E9-EC EE-FF",
    "",
    "81:9A 82:90 83:41 84:8E 85:41 86:8F 87:80 88:45 89:45 8A:45 8B:49 8C:49 8D:49 91:92 93:4F"
    " 94:99 95:4F 96:55 97:55 98:59 A0:41 A1:49 A2:4F A3:55 A4:A5",
};

// "nordan40", code page 865. Upper case sorts before lower case; ü Ü are
// variants of y; after z come the groups Æ Ä æ ä, Ø Ö ø ö and Å å. Nothing
// expands, ß is a symbol.
const DosOrder kDosNorDan40 = {
    "00-40 (41 61 A0 85 83) (42 62) (43 80 63 87) (44 64) (45 90 65 89 82 8A 88) (46 66) (47 67)"
    " (48 68) (49 69 8B A1 8D 8C) (4A 6A) (4B 6B) (4C 6C) (4D 6D) (4E A5 6E A4) (4F 6F A2 95 93)"
    " (50 70) (51 71) (52 72) (53 73) (54 74) (55 75 A3 97 96) (56 76) (57 77) (58 78)"
    " (59 9A 79 98 81) (5A 7A) (92 8E 91 84) (9D 99 9B 94) (8F 86) 5B-60 7B-7F 9C 9E 9F A6-FF",
    "",
    "81:9A 82:90 83:41 84:8E 85:41 86:8F 87:80 88:45 89:45 8A:45 8B:49 8C:49 8D:49 91:92 93:4F"
    " 94:99 95:4F 96:55 97:55 98:59 A0:41 A1:49 A2:4F A3:55 A4:A5",
};

// Reads a hex byte at `s`; -1 when there is none.
int HexByte(std::string_view s) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (s.size() < 2 || digit(s[0]) < 0 || digit(s[1]) < 0) return -1;
  return digit(s[0]) * 16 + digit(s[1]);
}

// The weights of a DOS order; nullopt when its text is not a complete order
// of the 256 bytes (which the tests would show at once).
std::optional<Weights> MakeDosWeights(const DosOrder& order) {
  Weights w{};
  for (int c = 0; c < 256; ++c) w.upper[c] = uint8_t(c);
  for (int c = 'a'; c <= 'z'; ++c) w.upper[c] = uint8_t(c - 32);
  bool seen[256] = {}, starred[256] = {};
  int primary = -1, secondary = 0, placed = 0, last = -1;
  bool in_group = false;
  auto place = [&](int b, int s) {
    if (b < 0 || seen[b] || primary > 255) return false;
    seen[b] = true;
    ++placed;
    last = b;
    w.primary[b] = uint8_t(primary);
    w.secondary[b] = uint8_t(s);
    return true;
  };
  std::string_view s = order.sequence;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == ' ') {
      ++i;
    } else if (c == '(' && !in_group) {
      in_group = true;
      ++primary;
      secondary = 0;
      ++i;
    } else if (c == ')' && in_group) {
      in_group = false;
      ++i;
    } else if (c == '*' && last >= 0) {
      starred[last] = true;
      ++i;
    } else if (c == '=' && in_group && secondary > 0) {
      const int b = HexByte(s.substr(i + 1));
      if (!place(b, secondary)) return std::nullopt;
      i += 3;
    } else if (in_group) {
      if (!place(HexByte(s.substr(i)), ++secondary)) return std::nullopt;
      i += 2;
    } else {
      const int first = HexByte(s.substr(i));
      int to = first;
      i += 2;
      if (i < s.size() && s[i] == '-') {
        to = HexByte(s.substr(i + 1));
        i += 3;
      }
      if (first < 0 || to < first) return std::nullopt;
      for (int b = first; b <= to; ++b) {
        ++primary;
        if (!place(b, 0)) return std::nullopt;
      }
    }
  }
  if (in_group || placed != 256) return std::nullopt;
  std::string_view e = order.expansions;
  for (size_t i = 0; i + 5 <= e.size(); i += 6) {
    const int b = HexByte(e.substr(i));
    if (b < 0 || e[i + 2] != '=' || w.primary[uint8_t(e[i + 3])] != w.primary[b])
      return std::nullopt;
    w.expand_to[b] = uint8_t(e[i + 4]);
  }
  for (int b = 0; b < 256; ++b)
    if (starred[b] != (w.expand_to[b] != 0)) return std::nullopt;  // the two lists disagree
  std::string_view u = order.upper;
  for (size_t i = 0; i + 5 <= u.size(); i += 6) {
    const int lower = HexByte(u.substr(i)), upper = HexByte(u.substr(i + 3));
    if (lower < 0 || upper < 0 || u[i + 2] != ':') return std::nullopt;
    w.upper[lower] = uint8_t(upper);
  }
  return w;
}

// A DOS order built at start-up; its collation is null when its text is
// broken.
class DosCollation {
 public:
  explicit DosCollation(const DosOrder& order) : weights_(MakeDosWeights(order)) {
    if (weights_) order_.emplace(*weights_);
  }
  const Collation* get() const { return order_ ? &*order_ : nullptr; }

 private:
  std::optional<Weights> weights_;
  std::optional<WeightedOrder> order_;
};

const Weights kTurkishWeights = MakeTurkish();
const WeightedOrder kTurkish(kTurkishWeights);
const Weights kAnsiIntl850Weights = MakeAnsiIntl850();
const WeightedOrder kAnsiIntl850(kAnsiIntl850Weights);
const Weights kAnsiIntlWeights = MakeAnsiIntl();
const WeightedOrder kAnsiIntl(kAnsiIntlWeights);
const DosCollation kIntl(kDosIntl);
const DosCollation kSwedFin(kDosSwedFin);
const DosCollation kNorDan40(kDosNorDan40);

const SortOrderInfo kSortOrders[] = {
    {"ascii", 0x00, 1252},    {"ANTURK", 0xD5, 1254},   {"ANSIINTL", 0x62, 1252},
    {"ANSII850", 0x11, 1252}, {"DBWINUS0", 0x4C, 1252}, {"DBWINWE0", 0x40, 1252},
    {"intl", 0xB7, 437},      {"intl850", 0x54, 850},   {"turk", 0xC6, 857},
    {"BLROM800", 0x14, 0},    {"china", 0x03, 936},     {"nordan", 0x82, 865},
    {"nordan40", 0xE6, 865},  {"swedfin", 0xF0, 437},   {"ancyrr", 0x8F, 1251},
    {"anczech", 0xDC, 1250},
};

}  // namespace

const SortOrderInfo* FindSortOrder(std::string_view name) {
  for (const auto& s : kSortOrders)
    if (name == s.name) return &s;
  return nullptr;
}

int TableTextCodePage(const TableHeader& h, int ansi_code_page) {
  if (h.code_page != 0) return h.code_page;
  if (h.file_version <= kVersion35) return 437;
  // The Paradox DOS drivers and the OEM code page each was made for.
  static const SortOrderInfo kDosDrivers[] = {
      {"ascii", 0x00, 437},  {"intl", 0xB7, 437},     {"intl850", 0x54, 850}, {"turk", 0xC6, 857},
      {"nordan", 0x82, 865}, {"nordan40", 0xE6, 865}, {"swedfin", 0xF0, 437},
  };
  for (const SortOrderInfo& d : kDosDrivers) {
    const bool named = h.HasDataHeader() && !h.sort_order_id.empty();
    if (named ? h.sort_order_id == d.name : h.sort_order == d.code) return d.code_page;
  }
  return ansi_code_page;
}

const Collation* Collation::Find(std::string_view sort_order) {
  if (sort_order == "ascii" || sort_order == "DBWINUS0") return &kByteOrder;
  if (sort_order == "ANTURK") return &kTurkish;
  if (sort_order == "ANSII850") return &kAnsiIntl850;
  if (sort_order == "ANSIINTL") return &kAnsiIntl;
  // The DOS orders whose weights are known. "turk", "intl850" and "nordan"
  // are not among them: a table in one of them is never written in a guess.
  if (sort_order == "intl") return kIntl.get();
  if (sort_order == "swedfin") return kSwedFin.get();
  if (sort_order == "nordan40") return kNorDan40.get();
  return nullptr;
}

KeyCompare MakeKeyCompare(std::vector<KeyPart> parts, const Collation* collation) {
  return [parts = std::move(parts), collation](std::string_view a, std::string_view b) {
    size_t off = 0;
    for (const KeyPart& p : parts) {
      std::string_view x = a.substr(off, size_t(p.width)), y = b.substr(off, size_t(p.width));
      int c;
      if (p.type == FieldType::kAlpha) {
        c = collation->Compare(x, y, p.case_insensitive);
      } else {
        c = std::memcmp(x.data(), y.data(), size_t(p.width));
      }
      if (c != 0) return (p.descending ? -c : c) < 0 ? -1 : 1;
      off += size_t(p.width);
    }
    return 0;
  };
}

}  // namespace lumo
