// The administrator account of a target installation without users.
//
// ProvisionAdministrator asks for a name and a password through the
// administrator dialog and stores the account: one Users.DB row (key from the
// counter "ref_Users.DB", the name in the ANSI code page, the password as
// Md5Hex of its ANSI bytes, today's date, not locked, administrator) and one
// UserRights.DB row with every right for each row of UserForms.db.
//
// The name is trimmed of every leading and trailing character whose code is
// 32 or less, and the trimmed name is written back into the dialog. An empty
// name or a confirmation that differs from the password (exact comparison,
// untrimmed) rejects the entry; nothing is written then.
//
// Expects tbl_users open and ref_table, UserForms and UserRights bound to the
// system directory; leaves UserForms and UserRights closed and tbl_users open.
#pragma once

#include <string>

#include "migration/company/module_handles.h"
#include "migration/run/user_interface.h"

namespace lumo {

enum class AdministratorOutcome { kCreated, kCancelled, kRejected };

struct AdministratorResult {
  AdministratorOutcome outcome = AdministratorOutcome::kCancelled;
  std::u16string warning;  // the text to show for kRejected
  std::u16string name;     // kCreated: the name stored, trimmed (and cut, see below)
  int32_t user_id = 0;     // kCreated: its UserID
  // kCreated: the name was longer than the UserName field and was cut to
  // its width (the bytes it kept are `name`).
  bool name_cut = false;
};

// `today` is the date stored as LastLogin (a whole day count).
AdministratorResult ProvisionAdministrator(ModuleHandles& h, UserInterface& ui, TDateTime today);

// Removes every leading and trailing character whose code is 32 or less.
std::u16string TrimControlAndBlank(std::u16string_view text);

// Today's local date as a day count from 30 December 1899.
TDateTime CurrentDate();

}  // namespace lumo
