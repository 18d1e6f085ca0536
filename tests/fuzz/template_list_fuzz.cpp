// liste.txt decoding: the bytes as given, and the same bytes read from the
// file, give the same entries, none holding a line break.
#include <string>
#include <string_view>

#include "migration/company/template_list.h"
#include "tables/storage/error.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(template_list) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::u16string> entries = lumo::ParseTemplateList(bytes);
  for (const std::u16string& e : entries)
    lumo::fuzz::Expect(e.find_first_of(u"\r\n") == std::u16string::npos,
                       "a template list entry holds a line break");
  const auto dir = lumo::fuzz::ScratchDir() / "template_list";
  lumo::fuzz::EmptyDir(dir);
  lumo::fuzz::WriteFile(dir / "LISTE.TXT", bytes);
  try {
    lumo::fuzz::Expect(lumo::LoadTemplateList(dir) == entries,
                       "liste.txt read from the file differs from its bytes decoded");
  } catch (const lumo::TableError&) {
    lumo::fuzz::Expect(false, "a readable liste.txt was refused");
  }
  return 0;
}
