// End-to-end tests of the migration run through the real window: the checks
// before anything is opened, the administrator dialog and a whole migration of
// a sample site written by "lumoex sample".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/run_helpers.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"

namespace lumo::gui_test {
namespace {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

// The checks before anything is opened, in their order; each failing one is
// reported alone and leaves the window ready for the next attempt. The last
// step gets past every check into tables that are not Paradox tables: the
// engine's error is shown by the default error display, and as nothing was
// written the window is ready again.
TEST(Run, PreconditionMessagesInOrder) {
  WineSession s;
  const fs::path scratch = s.scratch_dir();
  const fs::path program = scratch / "program", legacy = scratch / "v6", target = scratch / "v7";
  fs::create_directories(legacy);
  fs::create_directories(target);
  s.Launch(CopyProgram(program));
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  const std::string legacy_root = WineSession::WindowsPath(legacy.string()) + "\\";
  const std::string target_root = WineSession::WindowsPath(target.string()) + "\\";
  const std::string missing_root = WineSession::WindowsPath((scratch / "yok").string()) + "\\";

  // The two boxes, checked before the confirmation: system message boxes
  // "Dikkat", warning icon, OK.
  struct Early {
    std::string legacy, target, text;
  } early[] = {
      {"", "", "\r\nLumo v6x Kurulum dizinini seçiniz !"},  // both empty: only the first
      {legacy_root, "", "\r\nLumo v7x Kurulum dizinini seçiniz !"},
      {legacy_root, legacy_root, "\r\nHedef ve Kaynak aynı olamaz !"},
  };
  for (const Early& e : early) {
    SCOPED_TRACE(e.text);
    SetDirectories(s, e.legacy, e.target);
    Start(s);
    const Box box = WaitBox(s, "Dikkat");
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, e.text);
    EXPECT_EQ(box.buttons, std::vector<int>{kIdOk});
    if (&e == &early[0]) s.Screenshot("message-box", "screen");
    Press(s, kIdOk);
    ExpectRunState(s, true, true, false);
  }

  // No at the confirmation: nothing more is shown, nothing changes.
  SetDirectories(s, legacy_root, target_root);
  Start(s);
  const Box confirm = WaitBox(s, "Veri Aktarım İşlemi");
  ASSERT_TRUE(confirm.found);
  EXPECT_EQ(confirm.text, "\r\nİşleme Devam Edilsin Mi?");
  EXPECT_EQ(confirm.buttons, (std::vector<int>{kIdYes, kIdNo}));
  Press(s, kIdNo);
  EXPECT_FALSE(s.Send({"waitwin", "1000", "#32770"}).ok) << "a box after No";
  ExpectRunState(s, true, true, false);

  // The installations, checked after the confirmation: the warning dialog, one
  // button "Tamam". Each case makes the check before it pass; the later ones
  // still fail, so only the first is told.
  struct Late {
    std::function<void()> arrange;
    std::string legacy, text;
  } late[] = {
      {[] {}, missing_root, "\r\nTablolar dizini bulunamadı !"},
      {[&] { fs::create_directories(program / "tablolar"); }, missing_root,
       "\r\nTablolar\\liste.txt dosyası bulunamadı !"},
      {[&] { Touch(program / "tablolar" / "liste.txt"); }, missing_root,
       "\r\nv6x Dizini Geçersiz !"},
      {[&] { fs::remove_all(target); }, legacy_root, "\r\nv7x Dizini Geçersiz !"},
      {[&] { fs::create_directories(target / "dbs"); }, legacy_root,
       "\r\nv6x şirket dosyası bulunamadı: Kullanici.DB"},
      {[&] { Touch(legacy / "kullanici.db"); }, legacy_root,  // names match without case
       "\r\nv7x şirket dosyası bulunamadı: kblg.DB"},
      {[&] { Touch(target / "dbs" / "Kblg.DB"); }, legacy_root,
       "\r\nv7x kullanıcı dosyası bulunamadı: Users.DB"},
  };
  for (const Late& l : late) {
    SCOPED_TRACE(l.text);
    l.arrange();
    SetDirectories(s, l.legacy, target_root);
    StartConfirmed(s);
    const Box box = WaitBox(s, "Dikkat");
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, l.text);
    EXPECT_EQ(box.labels, std::vector<std::string>{"Tamam"});
    if (&l == &late[0]) s.Screenshot("warning-dialog", "screen");
    Press(s, box.buttons.at(0));
    ExpectRunState(s, true, true, false);
  }

  // Past every check: "Kullanici.DB" is an empty file, so opening it fails.
  Touch(target / "dbs" / "Users.DB");
  StartConfirmed(s);
  const Box error = WaitBox(s, "Lumo EX");
  ASSERT_TRUE(error.found);
  std::string lower = error.text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("kullanici.db"), std::string::npos) << "names the file: " << error.text;
  EXPECT_TRUE(!error.text.empty() && (error.text.back() == '.' || error.text.back() < '.'))
      << error.text;
  EXPECT_EQ(error.buttons, std::vector<int>{kIdOk});
  s.Screenshot("default-error", "screen");
  Press(s, kIdOk);
  // Nothing was written: the window is ready for another try.
  ExpectRunState(s, true, true, false);
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

}  // namespace
}  // namespace lumo::gui_test
