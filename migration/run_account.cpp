/*
 * Makes key text from a number or from ANSI bytes, converted to UTF-8.
 */
#include "migration/run_account.h"

#include "tables/format/codepage.h"

namespace lumo {

std::string KeyText(int64_t number) { return std::to_string(number); }

std::string KeyText(std::string_view ansi) { return AnsiToUtf8(ansi, SystemAnsiCodePage()); }

}  // namespace lumo
