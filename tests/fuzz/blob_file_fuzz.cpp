// The blob reader over a damaged .MB.
//
// Input: u8 n (at most 16), n addresses of 9 bytes each (u32 address, u32
// length, u8 field type: memo, blob, formatted memo, OLE or graphic), then
// the .MB bytes. Every address is read; the reader must refuse what the file
// does not hold before it allocates for it.
#include <string_view>

#include "tables/blob/blob_file.h"
#include "tables/format/format.h"
#include "tables/storage/error.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(blob_file) {
  using lumo::FieldType;
  if (size < 1) return 0;
  const size_t n = data[0] % 17;
  if (size < 1 + 9 * n) return 0;
  const uint8_t* mb = data + 1 + 9 * n;
  const size_t mb_size = size - 1 - 9 * n;
  const auto dir = lumo::fuzz::ScratchDir() / "blob_file";
  lumo::fuzz::EmptyDir(dir);
  lumo::fuzz::WriteFile(dir / "T.MB", std::string_view(reinterpret_cast<const char*>(mb), mb_size));
  static constexpr FieldType kTypes[] = {FieldType::kMemo, FieldType::kBlob, FieldType::kFmtMemo,
                                         FieldType::kOle, FieldType::kGraphic};
  try {
    lumo::BlobFile blobs(dir / "T.MB");
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = data + 1 + 9 * i;
      lumo::BlobRef ref;
      ref.address = lumo::GetLe32(p);
      ref.length = lumo::GetLe32(p + 4);
      try {
        std::string value = blobs.Read(ref, kTypes[p[8] % 5]);
        lumo::fuzz::Expect(value.size() <= ref.length && value.size() <= mb_size,
                           "a blob value longer than its address or its file");
      } catch (const lumo::TableError&) {
      }
    }
  } catch (const lumo::TableError&) {
  }
  return 0;
}
