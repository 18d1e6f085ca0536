// The walk of a handle over the rows it shows (DataSet::Impl, dataset_state.h):
// standing on the first row, moving on, counting, and going on after a post
// or after the files were let go.
#include "dataset_state.h"

namespace lumo {

void DataSet::Impl::Reset() {
  state = DataSetState::Inactive;
  ClearFields();
  table = HandleFile();
  defs = FieldDefList();
  oem_code_page = 0;
  buffer.clear();
  before_edit.clear();
  writer.reset();
  link_column = -1;
  rows.reset();
  passed_over.reset();
  link = LinkFilter();
  on_row = detached = resume = files_changed = false;
  ordinal = 0;
  count.reset();
}

void DataSet::Impl::DropFiles() {
  table.reader.reset();
  if (rows) rows->LetGo();
  count.reset();
}

void DataSet::Impl::AfterPost() {
  if (table.reader) table.reader->Rewind();
  if (rows) rows->Posted();
  count.reset();
}

void DataSet::Impl::UseFallback() {
  if (std::optional<Table::PassedOverIndex> why = rows->PassedOver()) passed_over = std::move(why);
  rows = rows->Fallback();
}

void DataSet::Impl::Start() {
  if (files_changed) {
    AfterPost();
    files_changed = false;
  }
  detached = resume = false;
  ordinal = 0;
  on_row = false;
  count.reset();
  const RowSource::Moved moved = rows->First();
  if (moved == RowSource::Moved::kUnusable) {
    UseFallback();
    Start();
    return;
  }
  on_row = moved == RowSource::Moved::kOnRow;
  if (on_row && RowSkipped(table)) Advance();
}

void DataSet::Impl::Advance() {
  if (!on_row) return;
  if (detached) {
    if (!resume) {
      // A posted row ends the walk it joined.
      on_row = detached = false;
      return;
    }
    // Walk again, now that the files changed, to the row after this one.
    const size_t target = ordinal + 1;
    Start();
    while (on_row && ordinal < target) Advance();
    return;
  }
  ++ordinal;
  const RowSource::Moved moved = rows->Next();
  if (moved == RowSource::Moved::kUnusable) {
    const size_t target = ordinal;
    UseFallback();
    Start();
    while (on_row && ordinal < target) Advance();
    return;
  }
  on_row = moved == RowSource::Moved::kOnRow;
  if (on_row && RowSkipped(table)) Advance();
}

uint32_t DataSet::Impl::CountByWalking() {
  const std::vector<Value> saved_row = Row();
  const bool saved_on = on_row, saved_detached = detached, saved_resume = resume;
  const size_t saved_ordinal = ordinal;
  uint32_t n = 0;
  for (Start(); on_row; Advance()) ++n;
  if (saved_detached || !saved_on) {
    table.row = saved_row;
    on_row = saved_on;
    detached = saved_detached;
    resume = saved_resume;
    ordinal = saved_ordinal;
  } else {
    Start();
    while (on_row && ordinal < saved_ordinal) Advance();
  }
  return n;
}

uint32_t DataSet::Impl::Count() {
  if (count) return *count;
  if (files_changed) {
    // Posted through this handle: count what the files hold now. The
    // current row is a posted one, so the walk does not need the readers.
    AfterPost();
    files_changed = false;
  }
  const std::optional<uint32_t> known = rows->Count();
  const uint32_t n = known ? *known : CountByWalking();
  count = n;
  return n;
}

}  // namespace lumo
