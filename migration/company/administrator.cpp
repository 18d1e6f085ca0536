/*
 * Turns one dialog entry into a user row and a set of rights rows that share one key. The entry is
 * checked before the counter is raised, so a cancelled or rejected one uses up no key. After that
 * the order is counter, user row, rights rows, and engine errors pass to the caller.
 */
#include "migration/company/administrator.h"

#include <chrono>
#include <ctime>

#include "migration/company/counters.h"
#include "migration/report/messages.h"
#include "tables/format/codepage.h"
#include "users/md5.h"

namespace lumo {

std::u16string TrimControlAndBlank(std::u16string_view text) {
  size_t begin = 0;
  // Text made up only of such characters brings begin up to end, which gives an empty string.
  size_t end = text.size();
  while (begin < end && text[begin] <= 32) ++begin;
  while (end > begin && text[end - 1] <= 32) --end;
  return std::u16string(text.substr(begin, end - begin));
}

TDateTime CurrentDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  using namespace std::chrono;
  // std::tm counts years from 1900 and months from 0, hence the two offsets. 1 January 1900 comes
  // out as day 2.
  year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                      day{static_cast<unsigned>(local.tm_mday)}};
  return static_cast<TDateTime>((sys_days(date) - sys_days(year{1899} / December / 30)).count());
}

AdministratorResult ProvisionAdministrator(ModuleHandles& h, UserInterface& ui, TDateTime today) {
  AdministratorEntry entry = ui.ShowAdministratorDialog();
  if (!entry.ok) return {AdministratorOutcome::kCancelled, {}, {}, 0};

  std::u16string name = TrimControlAndBlank(entry.name);
  // Done ahead of both checks, so the dialog holds the trimmed name after a rejection too.
  ui.SetAdministratorName(name);
  if (name.empty()) {
    return {
        AdministratorOutcome::kRejected, std::u16string(messages::kEmptyAdministratorName), {}, 0};
  }
  if (entry.password != entry.confirmation) {
    return {AdministratorOutcome::kRejected, std::u16string(messages::kPasswordMismatch), {}, 0};
  }

  int32_t key = NextRecId(h.ref_table, "ref_Users.DB");

  h.tbl_users.Append();
  h.tbl_users.FieldByName("UserID").SetAsInteger(key);
  // A name longer than the table's field is cut to it, as every text is;
  // the report says so.
  std::string stored_name = Utf16ToAnsi(name);
  bool name_cut = false;
  const int column = h.tbl_users.FieldDefs().IndexOf("UserName");
  if (column >= 0) {
    // The width counts bytes, so it is compared with the converted name, not the UTF-16 one: with
    // a width of 50, a name of 60 bytes keeps its first 50.
    const size_t width = static_cast<size_t>(h.tbl_users.FieldDefs()[column].size);
    if (stored_name.size() > width) {
      stored_name.resize(width);
      name_cut = true;
    }
  }
  h.tbl_users.FieldByName("UserName").SetAsAnsiString(stored_name);
  h.tbl_users.FieldByName("UserPass").SetAsAnsiString(Md5Hex(Utf16ToAnsi(entry.password)));
  h.tbl_users.FieldByName("LastLogin").SetAsDateTime(today);
  h.tbl_users.FieldByName("UserLock").SetAsBoolean(false);
  h.tbl_users.FieldByName("Admin").SetAsBoolean(true);
  h.tbl_users.Post();

  h.UserForms.Open();
  h.UserRights.Open();
  while (!h.UserForms.Eof()) {
    // DetailID is not set here because it is an AutoInc field.
    h.UserRights.Append();
    h.UserRights.FieldByName("User_ID").SetAsInteger(key);
    h.UserRights.FieldByName("FormName")
        .SetAsAnsiString(h.UserForms.FieldByName("FormName").AsAnsiString());
    for (const char* right : {"Enterx", "Insx", "Delx", "Updx", "Repx"}) {
      h.UserRights.FieldByName(right).SetAsBoolean(true);
    }
    h.UserRights.Post();
    h.UserForms.Next();
  }
  h.UserForms.Close();
  h.UserRights.Close();
  return {AdministratorOutcome::kCreated,
          {},
          name_cut ? AnsiToUtf16(stored_name) : name,
          key,
          name_cut};
}

}  // namespace lumo
