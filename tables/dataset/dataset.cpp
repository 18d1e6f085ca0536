// The common part of table and query handles (DataSet): declarations,
// navigation, the fields bound at Open, and telling linked details that the
// current row moved; and the column list (FieldDefList). The open state and
// the walk are in dataset_state.h, the fields' values in field.cpp, the
// handles themselves in table.cpp and query.cpp.
#include "tables/dataset/dataset.h"

#include <algorithm>
#include <exception>

#include "columns.h"
#include "dataset_state.h"
#include "open_handles.h"

namespace lumo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// FieldDefList

int FieldDefList::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (SameName(defs_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const FieldDef& FieldDefList::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) throw TableError(table_, "Field '" + std::string(name) + "' not found");
  return defs_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------
// DataSet

DataSet::DataSet() : impl_(std::make_unique<Impl>()) {}

DataSet::~DataSet() {
  RemoveOpenHandle(impl_.get());
  for (DataSource* s : impl_->sources) s->data_set_ = nullptr;
}

const fs::path& DataSet::DatabaseName() const { return impl_->database_name; }

void DataSet::SetDatabaseName(const fs::path& dir) {
  if (Active()) throw TableError(ErrorName(), "cannot change the directory of an open table");
  impl_->database_name = dir;
}

void DataSet::AddField(std::string name, FieldKind kind, int size) {
  if (Active()) throw TableError(ErrorName(), "cannot declare a field on an open table");
  if (kind == FieldKind::String && size == 0) size = 20;
  impl_->declared.push_back({std::move(name), kind, size});
}

std::vector<FieldDef> DataSet::DeclaredFields() const {
  std::vector<FieldDef> out;
  for (const auto& d : impl_->declared) out.push_back({d.name, d.kind, d.size});
  return out;
}

DataSetState DataSet::State() const { return impl_->state; }

void DataSet::Close() {
  if (!Active()) return;
  // The table on disk is whole once its handle is closed; a failure to get
  // it there is told, after the handle is closed all the same.
  std::exception_ptr failure;
  if (impl_->writer) {
    try {
      impl_->writer->Flush();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  RemoveOpenHandle(impl_.get());
  impl_->Reset();
  NotifyMoved();
  if (failure) std::rethrow_exception(failure);
}

void DataSet::First() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  impl_->Start();
  NotifyMoved();
}

void DataSet::Next() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  impl_->Advance();
  NotifyMoved();
}

bool DataSet::Eof() const {
  if (!Active()) return true;
  if (impl_->state == DataSetState::Insert || impl_->state == DataSetState::Edit) return false;
  return !impl_->on_row;
}

int DataSet::RecordCount() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return static_cast<int>(std::min<uint32_t>(impl_->Count(), INT32_MAX));
}

Field& DataSet::FieldByName(std::string_view name) {
  Impl::NameSlot& slot =
      impl_->fields_by_name[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % Impl::kNameSlots];
  if (slot.field && slot.at == name.data() && slot.name == name) return *slot.field;
  for (auto& f : impl_->fields) {
    if (SameName(f->FieldName(), name)) {
      slot.at = name.data();
      slot.name.assign(name);
      slot.field = f.get();
      return *f;
    }
  }
  throw TableError(ErrorName(), "Field '" + std::string(name) + "' not found");
}

int DataSet::FieldCount() const { return static_cast<int>(impl_->fields.size()); }
Field& DataSet::Fields(int i) { return *impl_->fields.at(static_cast<size_t>(i)); }

const FieldDefList& DataSet::FieldDefs() const {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  return impl_->defs;
}

int64_t DataSet::SubstitutedTexts() const { return impl_->substituted_texts; }

void DataSet::NotifyMoved() {
  // Copy: a detail reacting may not change the list, but be safe anyway.
  std::vector<DataSource*> sources = impl_->sources;
  for (DataSource* s : sources) {
    std::vector<Table*> details = s->details_;
    for (Table* d : details) static_cast<DataSet*>(d)->MasterMoved();
  }
}

// Opens the columns and fields of a loaded table or result. Declared fields
// must exist and be of the same kind group; without declarations every
// column is a field.
void DataSet::BindFields(const std::string& error_name) {
  DataSet* ds = this;
  Impl& impl = *impl_;
  std::vector<FieldDef> list;
  for (const FieldDesc& c : impl.table.columns) {
    FieldDef d;
    d.name = c.name;
    d.kind = KindOf(c.type);
    if (c.type == FieldType::kAlpha) d.size = c.size;
    if (IsBlobType(c.type)) d.size = c.LeaderSize();
    list.push_back(d);
  }
  impl.defs.SetColumns(error_name, std::move(list));

  impl.ClearFields();
  if (impl.declared.empty()) {
    for (size_t i = 0; i < impl.table.columns.size(); ++i) {
      const FieldDef& d = impl.defs[static_cast<int>(i)];
      impl.fields.push_back(std::make_unique<Field>(ds, d.name, d.kind, d.size, int(i)));
    }
    return;
  }
  for (const auto& decl : impl.declared) {
    int column = impl.defs.IndexOf(decl.name);
    if (column < 0) {
      throw TableError(error_name, "Field '" + decl.name + "' not found");
    }
    const FieldDef& d = impl.defs[column];
    if (!SameKindGroup(decl.kind, d.kind)) {
      throw TableError(error_name, "Field '" + decl.name + "' is of kind " + FieldKindName(d.kind) +
                                       ", declared " + FieldKindName(decl.kind));
    }
    impl.fields.push_back(std::make_unique<Field>(ds, decl.name, decl.kind, decl.size, column));
  }
}

}  // namespace lumo
