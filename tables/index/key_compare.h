// How two keys compare: the order the B-trees keep their rows in, made by
// the collation (MakeKeyCompare) from a key's fields and its sort order.
#pragma once

#include <functional>
#include <string_view>

namespace lumo {

// Compares the keys at the start of two rows; negative, zero or positive.
using KeyCompare = std::function<int(std::string_view, std::string_view)>;

}  // namespace lumo
