// The handle on one table file (Table): opening it, the master-detail link,
// and the row writes (Append, Edit, Post, Cancel); and the data source a
// linked detail names its master through (DataSource).
#include "tables/dataset/dataset.h"

#include <algorithm>
#include <optional>

#include "columns.h"
#include "dataset_state.h"
#include "open_handles.h"
#include "platform/file_names.h"
#include "tables/check/checker.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_writer.h"

namespace lumo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// DataSource

DataSource::DataSource(DataSet* data_set) { SetDataSet(data_set); }

DataSource::~DataSource() {
  SetDataSet(nullptr);
  for (Table* d : details_) d->master_source_ = nullptr;
}

void DataSource::SetDataSet(DataSet* data_set) {
  if (data_set_ != nullptr) {
    auto& s = data_set_->impl_->sources;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  data_set_ = data_set;
  if (data_set_ != nullptr) data_set_->impl_->sources.push_back(this);
}

// ---------------------------------------------------------------------------
// Table

Table::Table() = default;

Table::~Table() {
  if (master_source_ != nullptr) {
    auto& d = master_source_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
}

std::string Table::ErrorName() const {
  if (Active()) return impl_->table.file.empty() ? table_name_ : impl_->table.Name();
  if (table_name_.empty()) return PathToUtf8(impl_->database_name);
  return PathToUtf8(impl_->database_name / PathFromUtf8(table_name_));
}

void Table::SetTableName(std::string name) {
  if (Active()) throw TableError(ErrorName(), "cannot change the file of an open table");
  table_name_ = std::move(name);
}

void Table::SetMasterSource(DataSource* source) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  if (master_source_ != nullptr) {
    auto& d = master_source_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  master_source_ = source;
  if (master_source_ != nullptr) master_source_->details_.push_back(this);
}

void Table::SetMasterFields(std::string fields) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  master_fields_ = std::move(fields);
}

void Table::SetIndexName(std::string index) {
  if (Active()) throw TableError(ErrorName(), "cannot change the index of an open table");
  index_name_ = std::move(index);
}

void Table::SetDetailFields(std::string fields) {
  if (Active()) throw TableError(ErrorName(), "cannot change the link of an open table");
  detail_fields_ = std::move(fields);
}

void Table::Open() {
  if (Active()) return;
  if (table_name_.empty()) throw TableError(ErrorName(), "no table file given");
  fs::path name = PathFromUtf8(table_name_);
  if (name.has_parent_path()) throw TableError(ErrorName(), "a table name cannot contain a path");
  if (!name.has_extension()) name += ".DB";
  auto file = FindFileNoCase(impl_->database_name, name);
  if (!file) throw TableError(ErrorName(), "table not found", ErrorKind::kNotFound);

  Impl& impl = *impl_;
  try {
    impl.table.file = *file;
    TableReader& reader = impl.table.Reader();
    const TableHeader& h = reader.header();
    if (h.file_type != FileType::kKeyedTable && h.file_type != FileType::kUnkeyedTable) {
      throw DamagedError(impl.table.Name(), "not a table file");
    }
    impl.table.columns = h.fields;
    impl.oem_code_page = OemCodePageOf(h);
    BindFields(impl.table.Name());
    // The link: the first field of the named index, or DetailFields.
    if (master_source_ != nullptr || !index_name_.empty()) {
      std::optional<IndexFiles> index_files;
      std::string link_field;
      if (!index_name_.empty()) {
        index_files = FindIndex(impl.table.file, index_name_);
        if (index_files) link_field = index_files->x_header.fields[0].name;
      }
      if (link_field.empty()) link_field = detail_fields_;
      if (link_field.empty()) {
        throw TableError(impl.table.Name(), "index '" + index_name_ + "' not found");
      }
      impl.link_column = impl.defs.IndexOf(link_field);
      if (impl.link_column < 0) {
        throw TableError(impl.table.Name(), "Field '" + link_field + "' not found");
      }
      // A legacy table's index may be out of date or damaged: it is searched
      // only once its headers and its rows have been found to agree with
      // the table's; else the rows are selected and ordered on the link
      // field itself.
      bool usable = false;
      if (index_files &&
          SameName(index_files->x_header.fields[0].name, impl.defs[impl.link_column].name)) {
        std::optional<std::string> why = WhyIndexIsNotCurrent(impl.table.file, h, *index_files);
        if (!why) why = IndexFault(impl.table.file, index_files->x);
        if (why) {
          impl.passed_over = PassedOverIndex{index_files->x, std::move(*why)};
        } else {
          usable = true;
        }
      }
      if (usable) {
        impl.rows = std::make_unique<IndexRows>(impl.table, impl.link, std::move(*index_files),
                                                impl.link_column);
      } else {
        impl.rows = std::make_unique<LocatorRows>(impl.table, impl.link, impl.link_column);
      }
      impl.link.filtered = master_source_ != nullptr;
    } else {
      impl.rows = std::make_unique<ChainRows>(impl.table);
    }
    impl.state = DataSetState::Browse;
    BuildView();
  } catch (...) {
    impl.Reset();
    throw;
  }
  AddOpenHandle(impl_.get());
  NotifyMoved();
}

std::optional<Table::PassedOverIndex> Table::IndexPassedOver() const {
  return Active() ? impl_->passed_over : std::nullopt;
}

// The master's current key as a number, or nullopt when it has none (closed,
// at its end, blank, appending a row not posted yet).
static std::optional<double> MasterKey(Table* detail, DataSource* source,
                                       const std::string& master_fields) {
  DataSet* master = source ? source->GetDataSet() : nullptr;
  if (master == nullptr || !master->Active()) return std::nullopt;
  if (master->State() == DataSetState::Insert) return std::nullopt;
  if (master->Eof()) return std::nullopt;
  int column = master->FieldDefs().IndexOf(master_fields);
  if (column < 0) {
    throw TableError(detail->TableName(), "master field '" + master_fields + "' not found");
  }
  // Read through a temporary field object on the master's column.
  Field probe(master, master_fields, master->FieldDefs()[column].kind, 0, column);
  if (probe.IsNull()) return std::nullopt;
  return probe.AsFloat();
}

// Stands on the first row shown: for a linked detail, the first row of the
// master's current key.
void Table::BuildView() {
  Impl& impl = *impl_;
  if (impl.link.filtered) impl.link.key = MasterKey(this, master_source_, master_fields_);
  impl.Start();
}

void Table::MasterMoved() {
  if (!Active()) return;
  LeaveEditState(true);
  BuildView();
  NotifyMoved();
}

void Table::LeaveEditState(bool post) {
  if (impl_->state == DataSetState::Insert || impl_->state == DataSetState::Edit) {
    if (post) {
      Post();
    } else {
      Cancel();
    }
  }
}

void Table::Append() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  LeaveEditState(true);
  Impl& impl = *impl_;
  impl.buffer.assign(impl.table.columns.size(), Value());
  impl.state = DataSetState::Insert;
  if (master_source_ != nullptr && impl.link_column >= 0) {
    auto key = MasterKey(this, master_source_, master_fields_);
    if (key) {
      Field link(this, impl.defs[impl.link_column].name, impl.defs[impl.link_column].kind, 0,
                 impl.link_column);
      link.SetAsFloat(*key);
    }
  }
  NotifyMoved();
}

void Table::Edit() {
  if (!Active()) throw TableError(ErrorName(), "cannot perform this operation on a closed table");
  Impl& impl = *impl_;
  if (impl.state == DataSetState::Insert || impl.state == DataSetState::Edit) return;
  if (!impl.on_row) {
    if (impl.Count() == 0) {
      Append();
      return;
    }
    throw TableError(ErrorName(), "no current row to edit");
  }
  impl.before_edit = impl.Row();
  impl.buffer = impl.before_edit;
  impl.state = DataSetState::Edit;
}

void Table::Post() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) {
    if (!Active()) {
      throw TableError(ErrorName(), "cannot perform this operation on a closed table");
    }
    return;  // nothing to post
  }
  if (!impl.writer) impl.writer = std::make_unique<TableWriter>(impl.table.file);
  // The row as stored stays current. A new row ends the walk it joins (Next
  // then reaches Eof, First walks the table again); after an edit the walk
  // goes on after the row, as the files now read.
  if (impl.state == DataSetState::Insert) {
    std::string record = impl.writer->InsertRecord(impl.buffer);
    impl.table.posted = HandleFile::Posted{std::move(record), std::move(impl.buffer)};
    impl.resume = false;
  } else {
    impl.table.posted.reset();
    impl.table.row = impl.writer->Update(impl.before_edit, impl.buffer);
    impl.table.row.resize(impl.table.columns.size());
    impl.resume = true;
  }
  impl.state = DataSetState::Browse;
  impl.on_row = impl.detached = true;
  impl.files_changed = true;
  impl.count.reset();
  impl.buffer.clear();
  impl.before_edit.clear();
  NotifyMoved();
}

void Table::Cancel() {
  Impl& impl = *impl_;
  if (impl.state != DataSetState::Insert && impl.state != DataSetState::Edit) return;
  impl.state = DataSetState::Browse;
  impl.buffer.clear();
  impl.before_edit.clear();
  NotifyMoved();
}

}  // namespace lumo
