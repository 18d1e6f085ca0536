/*
 * Copies an error message and may close it with a full stop; empty stays empty.
 */
#include <string>
#include <string_view>

#include "migration/run/run.h"

namespace lumo {

std::u16string DefaultErrorText(std::u16string_view message) {
  std::u16string text(message);
  if (!text.empty() && text.back() > u'.') text.push_back(u'.');
  return text;
}

}  // namespace lumo
