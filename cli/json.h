// The little JSON the console program writes.
#pragma once

#include <string>
#include <string_view>

namespace lumo::cli {

// `text` (UTF-8) as a quoted JSON string; control characters as \u00XX.
std::string JsonString(std::string_view text);

// The shortest decimal form that reads back as the same double; NaN and the
// infinities, which JSON cannot hold, as the strings "NaN", "Infinity",
// "-Infinity".
std::string JsonNumber(double v);

}  // namespace lumo::cli
