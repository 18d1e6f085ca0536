#include "tables/collation.h"

#include <cstring>

namespace lumo::px {

namespace {

std::string_view Text(std::string_view field) {
  size_t end = field.find('\0');
  return end == std::string_view::npos ? field : field.substr(0, end);
}

// "ascii": plain byte order; case-insensitive indexes fold a-z onto A-Z.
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

// A language driver given by per-byte weights: a primary weight that mostly
// ignores case and accents, a secondary one that tells them apart, a few
// letters that sort as two (Ä as "AE", ß as "SS"), and the upper-case form a
// case-insensitive index compares.
struct Weights {
  uint8_t primary[256];
  uint8_t secondary[256];
  uint8_t upper[256];
  struct Expansion {
    uint8_t from, first, second;
  };
  const Expansion* expansions;  // ends with from == 0
};

class WeightedOrder : public Collation {
 public:
  explicit WeightedOrder(const Weights& w) : w_(w) {}

  int Compare(std::string_view a, std::string_view b, bool case_insensitive) const override {
    std::string x = Expand(Text(a), case_insensitive), y = Expand(Text(b), case_insensitive);
    for (const uint8_t* level : {w_.primary, w_.secondary}) {
      size_t n = std::min(x.size(), y.size());
      for (size_t i = 0; i < n; ++i) {
        int wx = level[uint8_t(x[i])], wy = level[uint8_t(y[i])];
        if (wx != wy) return wx < wy ? -1 : 1;
      }
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    if (case_insensitive) return 0;
    // Equal in both weights but not the same bytes: keep them apart.
    int c = Text(a).compare(Text(b));
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
  }

 private:
  std::string Expand(std::string_view s, bool fold) const {
    std::string out;
    out.reserve(s.size() + 4);
    for (char ch : s) {
      uint8_t c = uint8_t(ch);
      if (fold) c = w_.upper[c];
      bool expanded = false;
      for (const auto* e = w_.expansions; e->from != 0; ++e) {
        if (e->from == c) {
          out += char(fold ? w_.upper[e->first] : e->first);
          out += char(fold ? w_.upper[e->second] : e->second);
          expanded = true;
          break;
        }
      }
      if (!expanded) out += char(c);
    }
    return out;
  }

  const Weights& w_;
};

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
  w.upper['i'] = 221;  // i -> İ
  w.upper[253] = 'I';  // ı -> I
  for (int c = 224; c <= 254; ++c)
    if (c != 247 && c != 253) w.upper[c] = uint8_t(c - 32);
  w.upper[255] = 'Y';
  w.upper[223] = 223;
  static const Weights::Expansion kExpansions[] = {{228, 'a', 'e'}, {196, 'A', 'E'},
                                                   {223, 'S', 's'}, {198, 'A', 'E'},
                                                   {230, 'a', 'e'}, {0, 0, 0}};
  w.expansions = kExpansions;
  return w;
}

const Weights kTurkishWeights = MakeTurkish();
const WeightedOrder kTurkish(kTurkishWeights);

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

const Collation* Collation::Find(std::string_view sort_order) {
  if (sort_order == "ascii") return &kByteOrder;
  if (sort_order == "ANTURK") return &kTurkish;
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

}  // namespace lumo::px
