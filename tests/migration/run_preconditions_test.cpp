// The checks the run makes before it opens a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "tests/migration/scripted_ui.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUi;

// The messages are UTF-16 while the log of ScriptedUi holds byte strings, so expected texts are
// converted before they are compared.
std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// A site that passes every check before the run opens a table: the files
// exist, but hold nothing a table engine could read.
class RunPreconditions : public testing::ScratchDir {
 protected:
  // Also called by hand for each case of the table test, so everything a passing site needs has to
  // be created here.
  void SetUp() override {
    ScratchDir::SetUp();
    fs::create_directories(dir_ / "tablolar");
    fs::create_directories(dir_ / "v6");
    fs::create_directories(dir_ / "v7" / "dbs");
    Touch(dir_ / "tablolar" / "liste.txt");
    Touch(dir_ / "v6" / "Kullanici.DB");
    Touch(dir_ / "v7" / "dbs" / "Kblg.DB");
    Touch(dir_ / "v7" / "dbs" / "Users.DB");
  }

  // The stream is a temporary, closed at the end of the statement, so the byte is in the file
  // before the run looks at it. The parent directory must already exist, as a stream creates none.
  static void Touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

  // The values are matched by position: legacy root, target root, template directory. Swapping the
  // first two would still compile.
  RunRequest Request() const {
    return {TextFromPath(dir_ / "v6") + u"/", TextFromPath(dir_ / "v7") + u"/",
            TextFromPath(dir_ / "tablolar") + u"/"};
  }
};

// Has to equal the logged entry character for character: kind, title, number, then text.
std::string Box(std::u16string_view text) { return "box Dikkat 48:" + Utf8(text); }
std::string Warning(std::u16string_view text) {
  return "warning:" + Utf8(text) + " [shown enabled]";
}
// Its presence in an expected log marks how far the run came: the checks on the two root texts end
// before this question, the checks on the disk come after it.
const std::string kConfirmBox = "box Veri Aktarım İşlemi 52:" + Utf8(messages::kConfirm);

// Each case breaks a passing site and compares the whole log, so a second message fails it as
// surely as a wrong one. Where two things are broken, the case also fixes the order of the checks:
// with both boxes empty, only the legacy root is reported.
TEST_F(RunPreconditions, EachFailedCheckShowsOnlyItsMessageAndChangesNothing) {
  struct Case {
    const char* what;
    // Receives the request and the scratch directory, and may spoil either before the run starts.
    std::function<void(RunRequest&, const fs::path&)> change;
    std::vector<std::string> log;
  } cases[] = {
      {"both boxes empty",
       [](RunRequest& r, const fs::path&) { r.legacy_root.clear(), r.target_root.clear(); },
       {Box(messages::kNoLegacyRoot)}},
      {"target box empty",
       [](RunRequest& r, const fs::path&) { r.target_root.clear(); },
       {Box(messages::kNoTargetRoot)}},
      {"same directory",
       [](RunRequest& r, const fs::path&) { r.target_root = r.legacy_root; },
       {Box(messages::kSameRoots)}},
      {"template directory missing, legacy root invalid too",
       [](RunRequest& r, const fs::path& root) {
         // With both directories gone only the template message may appear, which pins that check
         // ahead of the one on the legacy root.
         fs::remove_all(root / "tablolar");
         fs::remove_all(root / "v6");
         (void)r;
       },
       {kConfirmBox, Warning(messages::kNoTemplateDir)}},
      {"template list missing",
       [](RunRequest&, const fs::path& root) { fs::remove(root / "tablolar" / "liste.txt"); },
       {kConfirmBox, Warning(messages::kNoTemplateList)}},
      {"template list is a directory",
       [](RunRequest&, const fs::path& root) {
         // The file has to go first, because a directory cannot take a name that a file holds. The
         // case shows that finding the name is not enough: a directory there is reported like a
         // missing list.
         fs::remove(root / "tablolar" / "liste.txt");
         fs::create_directory(root / "tablolar" / "liste.txt");
       },
       {kConfirmBox, Warning(messages::kNoTemplateList)}},
      {"legacy root missing",
       [](RunRequest&, const fs::path& root) { fs::remove_all(root / "v6"); },
       {kConfirmBox, Warning(messages::kBadLegacyRoot)}},
      {"target root missing",
       [](RunRequest&, const fs::path& root) { fs::remove_all(root / "v7"); },
       {kConfirmBox, Warning(messages::kBadTargetRoot)}},
      {"legacy company list missing",
       [](RunRequest&, const fs::path& root) { fs::remove(root / "v6" / "Kullanici.DB"); },
       {kConfirmBox, Warning(messages::kNoLegacyCompanyList)}},
      {"legacy company list is a directory",
       [](RunRequest&, const fs::path& root) {
         fs::remove(root / "v6" / "Kullanici.DB");
         fs::create_directory(root / "v6" / "Kullanici.DB");
       },
       {kConfirmBox, Warning(messages::kNoLegacyCompanyList)}},
      {"target company list missing",
       [](RunRequest&, const fs::path& root) { fs::remove(root / "v7" / "dbs" / "Kblg.DB"); },
       {kConfirmBox, Warning(messages::kNoTargetCompanyList)}},
      {"system directory missing",
       [](RunRequest&, const fs::path& root) { fs::remove_all(root / "v7" / "dbs"); },
       {kConfirmBox, Warning(messages::kNoTargetCompanyList)}},
      {"target users missing",
       [](RunRequest&, const fs::path& root) { fs::remove(root / "v7" / "dbs" / "Users.DB"); },
       {kConfirmBox, Warning(messages::kNoTargetUsers)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has already built a site before the body starts. Dropping and rebuilding it
    // keeps one case's deletions from reaching the next.
    TearDown();
    SetUp();
    // Taken before the change, which may then clear or overwrite its roots.
    RunRequest request = Request();
    c.change(request, dir_);
    ModuleHandles h;
    ScriptedUi ui;
    RunResult result = RunMigration(h, ui, request);
    EXPECT_EQ(ui.log, c.log);
    EXPECT_EQ(result.state, RunState::Idle);
    EXPECT_EQ(result.end, RunEnd::kCondition);
    // The window must be ready for another try: button back and usable, progress label hidden.
    EXPECT_TRUE(ui.button_visible && ui.button_enabled && !ui.label_visible);
  }
}

TEST_F(RunPreconditions, NoAtTheConfirmationEndsQuietly) {
  fs::remove_all(dir_ / "tablolar");  // would be reported after a Yes
  ModuleHandles h;
  ScriptedUi ui;
  ui.confirm_answer = message_box::kIdNo;
  RunResult result = RunMigration(h, ui, Request());
  // The missing template directory goes unreported, so the answer ended the run before the checks
  // on the disk.
  EXPECT_EQ(ui.log, std::vector<std::string>{kConfirmBox});
  EXPECT_EQ(result.state, RunState::Idle);
  EXPECT_EQ(result.end, RunEnd::kDeclined);
}

TEST_F(RunPreconditions, FileNamesAreFoundWithoutRegardToCase) {
  // Every check passes with other letter case; the run then opens the
  // company list, which is not a table here, and fails; nothing was written,
  // so the window is back for another try.
  fs::rename(dir_ / "v7" / "dbs", dir_ / "v7" / "DBS");
  // The path already says DBS, since the directory was renamed just above and a case-sensitive
  // disk no longer knows it as dbs.
  fs::rename(dir_ / "v7" / "DBS" / "Kblg.DB", dir_ / "v7" / "DBS" / "KBLG.db");
  fs::rename(dir_ / "v6" / "Kullanici.DB", dir_ / "v6" / "KULLANICI.db");
  fs::rename(dir_ / "tablolar" / "liste.txt", dir_ / "tablolar" / "Liste.TXT");
  ModuleHandles h;
  ScriptedUi ui;
  RunResult result = RunMigration(h, ui, Request());
  // An assertion that stops the test, because the lines below index the second entry.
  ASSERT_EQ(ui.log.size(), 2u);
  EXPECT_EQ(ui.log[0], kConfirmBox);
  EXPECT_TRUE(ui.log[1].starts_with("error:")) << ui.log[1];
  // The error carries the spelling on the disk, not the Kullanici.DB that the fixture first wrote.
  EXPECT_NE(ui.log[1].find("KULLANICI.db"), std::string::npos) << ui.log[1];
  EXPECT_EQ(result.state, RunState::Idle);
  // A failed check would end with kCondition, so this end shows that all of them passed.
  EXPECT_EQ(result.end, RunEnd::kEngineError);
  EXPECT_TRUE(ui.button_visible && ui.button_enabled && !ui.label_visible);
  // The failed open must not leave any of these tables active.
  EXPECT_FALSE(h.kullx.Active() || h.kblg.Active() || h.tbl_users.Active());
}

}  // namespace
}  // namespace lumo
