// End-to-end tests of LumoEX.exe: the real program under Wine, driven through
// its windows by gui_driver.exe. Screenshots are kept in the build tree under
// tests/app/artifacts/<test>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"

namespace lumo::gui_test {
namespace {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

// One row of a layout table that CheckControls holds against a dump of the running window. The two
// flags loosen different halves of the rectangle and may be combined: `moves` turns left and top
// into minimums, `fits_text` does the same for width and height. With both left at false all four
// numbers must match exactly. A row that needs only `moves` still has to spell out `fits_text` as
// false before it.
struct Expected {
  int id;
  const char* cls;
  int left, top, width, height;
  bool visible;
  std::string text;
  bool fits_text = false;  // sized to its text: at least the designed size
  bool moves = false;      // pushed down or right by a label grown into its room
};

// Checks each control's rectangle (client coordinates), class, visibility,
// enabled state and text against the table.
void CheckControls(const Reply& dump, const std::vector<Expected>& table) {
  for (const Expected& e : table) {
    // Every row runs the same expectations, so a failure is only traceable to its control through
    // this id.
    SCOPED_TRACE("control " + std::to_string(e.id));
    const Record* r = dump.Control(e.id);
    // A fatal assertion in a helper returns from the helper alone: the remaining rows go
    // unchecked, but the calling test runs on.
    ASSERT_NE(r, nullptr);
    const ControlInfo c = ParseControl(*r);
    EXPECT_EQ(c.cls, e.cls);
    if (e.moves) {
      EXPECT_GE(c.left, e.left);
      EXPECT_GE(c.top, e.top);
    } else {
      EXPECT_EQ(c.left, e.left);
      EXPECT_EQ(c.top, e.top);
    }
    if (e.fits_text) {
      // A label designed 140 wide passes at 150 and fails at 139.
      EXPECT_GE(c.right - c.left, e.width);
      EXPECT_GE(c.bottom - c.top, e.height);
    } else {
      EXPECT_EQ(c.right - c.left, e.width);
      EXPECT_EQ(c.bottom - c.top, e.height);
    }
    EXPECT_EQ(c.visible, e.visible);
    // Enabled is required of each row, so a disabled control cannot be described in these tables.
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.text, e.text);
    // Without this style a static control takes '&' as a mnemonic prefix and does not draw it,
    // which would spoil "Firma & Müşteri" in the modules label. Statics without text, such as the
    // separators, are exempt.
    if (c.cls == "Static" && !e.text.empty()) {
      EXPECT_TRUE(c.style & kSsNoPrefix) << "labels show '&' as is";
    }
  }
}

// The ids of the controls that take the focus with Tab, in tab order.
std::vector<int> TabOrder(const Reply& dump) {
  // Nothing is sorted here: the result keeps the sequence of the dump's records, so it is the tab
  // order only as long as the dump lists the controls in that order.
  std::vector<int> order;
  for (const Record& r : dump.records) {
    // The first field tells the kind of record; a dump also carries others, such as the window
    // record that comes first.
    if (r[0] != "control") continue;
    const ControlInfo c = ParseControl(r);
    if ((c.style & kWsTabStop) && c.cls != "Static") order.push_back(c.id);
  }
  return order;
}

TEST(MainWindow, LayoutAt96Dpi) {
  WineSession s(ProgramPath());
  const Reply main = s.Send({"main", "30000"});
  ASSERT_TRUE(main.ok) << main.error;
  const Window w = ParseWindow(main.records.at(0));
  EXPECT_EQ(w.title, "LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2");
  EXPECT_EQ(w.client_width, 368);
  EXPECT_GE(w.client_height, 403) << "grows with its labels, never below the design";
  // Comparing with the whole mask demands all three bits; a plain non-zero test would pass with
  // just one of them set.
  EXPECT_EQ(w.style & (kWsCaption | kWsSysMenu | kWsMinimizeBox),
            kWsCaption | kWsSysMenu | kWsMinimizeBox);
  EXPECT_EQ(w.style & (kWsThickFrame | kWsMaximizeBox), 0u) << "fixed size, no maximise box";
  // Centred on the 1024 × 768 screen.
  EXPECT_NEAR((w.left + w.right) / 2, 512, 1);
  // The tolerance absorbs integer halving: a window 375 wide placed at 324 ends at 699, and (324 +
  // 699) / 2 gives 511, not 512.
  EXPECT_NEAR((w.top + w.bottom) / 2, 384, 1);

  const Reply dump = s.Send({"dump", "main"});
  ASSERT_TRUE(dump.ok) << dump.error;
  CheckControls(
      dump,
      {
          {ids::kLegacyFolderLabel, "Static", 6, 8, 140, 13, true,
           "Lumo v6x Kurulum Dizini :", true},
          {ids::kLegacyFolderEdit, "Edit", 6, 27, 320, 21, true, ""},
          {ids::kLegacyBrowseButton, "Button", 329, 27, 25, 21, true, "..."},
          {ids::kTargetFolderLabel, "Static", 8, 54, 140, 13, true,
           "Lumo v7x Kurulum Dizini :", true},
          {ids::kTargetFolderEdit, "Edit", 6, 73, 320, 21, true, ""},
          {ids::kTargetBrowseButton, "Button", 329, 73, 25, 21, true, "..."},
          {ids::kUpperSeparator, "Static", 8, 112, 346, 9, true, ""},
          {ids::kProgressLabel, "Static", 8, 127, 175, 19, false, "İşlem devam ediyor...", true},
          {ids::kStartButton, "Button", 257, 127, 97, 25, true, "Aktarıma Başla"},
          {ids::kLowerSeparator, "Static", 8, 160, 346, 9, true, ""},
          {ids::kModulesLabel, "Static", 8, 175, 160, 104, true,
           "Aktarımı Yapılacak Modüller;\r* Lumo Modülü\r* Lumo İşlem Türleri\r* Firma Çek\r"
           "* Müşteri Çek\r* Firma & Müşteri Banka Tanımları\r* Banka Modülü\r"
           "* Personel Modülü",
           true},
          {ids::kVersionsLabel, "Static", 192, 175, 134, 39, true,
           "Aktarımı Yapılabilir Sürümler;\r* Lumo v5.9x\r* Lumo v6.x", true, true},
          {ids::kWarningLabel, "Static", 8, 296, 356, 43, true,
           "Dikkat ! Windows 7 ve Windows Vista Kullanıcıları; Aktarım yazılımını, Sağ "
           "Tıklayıp, \"Yönetici Olarak Çalıştır\"  komutu ile çalıştırınız. Aksi durumda hata "
           "iletisi ile işlem durdurulacaktır !",
           true},
          {ids::kProgressBar, "msctls_progress32", 8, 345, 352, 16, true, "", false, true},
          {ids::kProgressLine, "Static", 8, 365, 352, 14, true, "", true, true},
          {ids::kStatusBar, "msctls_statusbar32", 0, 384, 368, 19, true, " www.example.com", false,
           true},
      });
  // "Önce Dene" beside the start button, as high, as wide as its text needs
  // (with a margin either side) and ending 6 before it.
  const ControlInfo dry = ParseControl(*dump.Control(ids::kDryRunButton));
  // This button is kept out of the table because its left edge and width follow from its text;
  // only its right edge, 257 - 6 = 251, is fixed.
  EXPECT_EQ(dry.cls, "Button");
  EXPECT_EQ(dry.text, "Önce Dene");
  EXPECT_TRUE(dry.visible && dry.enabled);
  EXPECT_EQ(dry.top, 127);
  EXPECT_EQ(dry.bottom - dry.top, 25);
  EXPECT_EQ(dry.right, 251);
  // The text is measured in the running program, so the width check does not depend on which fonts
  // the machine has.
  const Reply text = s.Send({"measure", "main", std::to_string(ids::kDryRunButton), "-11", "400"});
  ASSERT_TRUE(text.ok && !text.records.empty()) << text.error;
  const int text_width = std::stoi(text.records[0].at(1));
  // Guards the two bounds below: a measurement near zero would leave them comparing against
  // nothing useful.
  EXPECT_GT(text_width, 30);
  // For a text 55 wide, button widths from 63 to 71 are accepted.
  EXPECT_GE(dry.right - dry.left, text_width + 8);
  EXPECT_LE(dry.right - dry.left, text_width + 16);
  // The bar's range, empty before a run.
  const Reply bar = s.Send({"progress", "main", std::to_string(ids::kProgressBar)});
  ASSERT_TRUE(bar.ok && !bar.records.empty()) << bar.error;
  EXPECT_EQ(bar.records[0], (Record{"progress", "0", "0", "1000"}));
  // The table allows the status bar to move down and the height check allows the window to grow;
  // this ties the two together, so neither can grow without the other.
  EXPECT_EQ(ParseControl(*dump.Control(ids::kStatusBar)).bottom, w.client_height)
      << "the status bar ends the window";
  // Below the warning, each row as close to the one above as designed, or 4
  // pixels when the one above grew into its room.
  {
    auto at = [&](int id) { return ParseControl(*dump.Control(id)); };
    // The enclosing braces let `bar` be the control here, although the progress reply above has
    // the same name.
    const ControlInfo bar = at(ids::kProgressBar), line = at(ids::kProgressLine);
    // As designed the warning ends at 296 + 43 = 339, and 339 + 4 is less than 345, so the bar
    // stays at 345. If the label grew to end at 350, the bar would have to start at 354.
    EXPECT_EQ(bar.top, std::max(345, at(ids::kWarningLabel).bottom + 4));
    EXPECT_EQ(line.top, bar.bottom + 4);
    // With the bar at 345 the line runs from 365 to 379; 383 is below 384, so the designed
    // position wins.
    EXPECT_EQ(at(ids::kStatusBar).top, std::max(384, line.bottom + 4));
  }
  for (int id : {ids::kLegacyFolderEdit, ids::kTargetFolderEdit})
    EXPECT_TRUE(ParseControl(*dump.Control(id)).style & kEsReadOnly) << id;
  // The dry-run button comes after the start button although it stands to its left. The read-only
  // directory boxes are still tab stops.
  EXPECT_EQ(TabOrder(dump), (std::vector<int>{ids::kLegacyFolderEdit, ids::kLegacyBrowseButton,
                                              ids::kTargetFolderEdit, ids::kTargetBrowseButton,
                                              ids::kStartButton, ids::kDryRunButton}));

  // Typing into a directory box changes nothing.
  ASSERT_TRUE(s.Send({"type", "main", std::to_string(ids::kLegacyFolderEdit), "C:\\x"}).ok);
  // The text is asked for anew, because `dump` was taken before the typing and would show an empty
  // box whatever happened.
  EXPECT_EQ(s.Send({"text", "main", std::to_string(ids::kLegacyFolderEdit)}).records.at(0).at(1),
            "");

  // The administrator dialog exists from the start, hidden, drawn as designed
  // but for what its labels grew into.
  const Reply admin = s.Send({"findwin", "LumoEXAdminDialog"});
  ASSERT_TRUE(admin.ok) << admin.error;
  const Window d = ParseWindow(admin.records.at(0));
  EXPECT_FALSE(d.visible);
  EXPECT_EQ(d.title, "Yönetici Kullanıcı");
  EXPECT_GE(d.client_width, 352);
  // The height is exact while the width is a minimum: longer labels may push the boxes right and
  // widen the dialog, but must not make it taller.
  EXPECT_EQ(d.client_height, 201);
  EXPECT_EQ(d.style & (kWsThickFrame | kWsMaximizeBox | kWsMinimizeBox), 0u);
  const Reply dlg = s.Send({"dump", "dlg"});
  ASSERT_TRUE(dlg.ok) << dlg.error;
  // The rows expect visible controls although the dialog is hidden, so the flag has to be the
  // control's own state, not whether it can be seen on the screen.
  CheckControls(
      dlg,
      {
          {ids::kAdminPromptLabel, "Static", 8, 8, 317, 32, true,
           "Lumo v7 için tanımlı yönetici kullanıcı bulunamadı !\rYeni oluşturulacak "
           "kullanıcı bilgilerini giriniz.",
           true},
          {ids::kAdminNameLabel, "Static", 8, 73, 55, 13, true, "Kullanıcı Adı", true},
          {ids::kAdminPasswordLabel, "Static", 8, 100, 77, 13, true, "Kullanıcı Parolası", true},
          {ids::kAdminConfirmLabel, "Static", 8, 127, 70, 13, true, "Parola Doğrula", true},
          {ids::kAdminNameColon, "Static", 96, 73, 4, 13, true, ":", true, true},
          {ids::kAdminPasswordColon, "Static", 96, 100, 4, 13, true, ":", true, true},
          {ids::kAdminConfirmColon, "Static", 96, 127, 4, 13, true, ":", true, true},
          {ids::kAdminNameEdit, "Edit", 104, 69, 230, 21, true, "", false, true},
          {ids::kAdminPasswordEdit, "Edit", 104, 96, 230, 21, true, "", false, true},
          {ids::kAdminConfirmEdit, "Edit", 104, 123, 230, 21, true, "", false, true},
          {ids::kAdminOkButton, "Button", 168, 160, 75, 25, true, "Tamam", false, true},
          {ids::kAdminCancelButton, "Button", 259, 160, 75, 25, true, "Vazgeç", false, true},
      });
  // Moved, the colons and the boxes stay in columns, the buttons below the boxes' right edge.
  auto at = [&](int id) { return ParseControl(*dlg.Control(id)); };
  // The table gives these controls only a minimum left, so each could pass there with a different
  // shift; comparing with the first row keeps them aligned.
  for (int id : {ids::kAdminPasswordColon, ids::kAdminConfirmColon})
    EXPECT_EQ(at(id).left, at(ids::kAdminNameColon).left) << id;
  for (int id : {ids::kAdminPasswordEdit, ids::kAdminConfirmEdit})
    EXPECT_EQ(at(id).left, at(ids::kAdminNameEdit).left) << id;
  // By design both edges are at 334: 259 + 75 for the button, 104 + 230 for the box.
  EXPECT_EQ(at(ids::kAdminCancelButton).right, at(ids::kAdminNameEdit).right);
  // The margin of 18 must survive widening: with a client width of 372 the boxes have to end at
  // 354.
  EXPECT_EQ(d.client_width - at(ids::kAdminNameEdit).right, 352 - 334) << "right margin";
  EXPECT_EQ(TabOrder(dlg),
            (std::vector<int>{ids::kAdminNameEdit, ids::kAdminPasswordEdit, ids::kAdminConfirmEdit,
                              ids::kAdminOkButton, ids::kAdminCancelButton}));
  EXPECT_FALSE(ParseControl(*dlg.Control(ids::kAdminNameEdit)).style & kEsPassword);
  for (int id : {ids::kAdminPasswordEdit, ids::kAdminConfirmEdit})
    EXPECT_TRUE(ParseControl(*dlg.Control(id)).style & kEsPassword) << id;
  // The button type is a number in the low bits, not a set of flags, so it is masked out and
  // compared whole; testing a single bit would also match other types.
  for (int id : {ids::kAdminOkButton, ids::kAdminCancelButton})
    EXPECT_NE(ParseControl(*dlg.Control(id)).style & kBsTypeMask, kBsDefPushButton) << id;

  s.Screenshot("main-window", "main");
  ASSERT_TRUE(s.Send({"sysclose", "main"}).ok);
  // Closing from the system menu must end the process normally, with exit code 0, within 20
  // seconds.
  EXPECT_EQ(s.WaitForExit(20000), 0);
}

// At 120 dpi the window keeps its design, scaled by 120/96.
TEST(MainWindow, LayoutScalesWithTheScreenDensity) {
  // The density belongs to the session, so it is given before the program is launched in a
  // separate step.
  WineSession s(120);
  s.Launch(ProgramPath());
  const Reply main = s.Send({"main", "30000"});
  ASSERT_TRUE(main.ok) << main.error;
  // Adding 48, half of 96, rounds to the nearest pixel: 27 becomes 33.75 and so 34, while 25
  // becomes 31.25 and so 31.
  auto px = [](int v) { return (v * 120 + 48) / 96; };
  const Window w = ParseWindow(main.records.at(0));
  EXPECT_EQ(w.client_width, px(368));
  // Exact here, unlike at 96 dpi: no label may have grown beyond its scaled room.
  EXPECT_EQ(w.client_height, px(403));
  const Reply dump = s.Send({"dump", "main"});
  struct {
    int id, left, top, width, height;
  } cases[] = {
      {ids::kLegacyFolderEdit, 6, 27, 320, 21}, {ids::kTargetBrowseButton, 329, 73, 25, 21},
      {ids::kStartButton, 257, 127, 97, 25},    {ids::kWarningLabel, 8, 296, 356, 43},
      {ids::kProgressBar, 8, 345, 352, 16},     {ids::kProgressLine, 8, 365, 352, 14},
      {ids::kStatusBar, 0, 384, 368, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Record* r = dump.Control(c.id);
    ASSERT_NE(r, nullptr);
    const ControlInfo info = ParseControl(*r);
    EXPECT_EQ(info.left, px(c.left));
    EXPECT_EQ(info.top, px(c.top));
    // Position and size are rounded separately, so the right edge is not compared. The start
    // button is at 321 and 121 wide, ending at 442, whereas its designed right edge of 354 would
    // scale to 443.
    EXPECT_EQ(info.right - info.left, px(c.width));
    EXPECT_EQ(info.bottom - info.top, px(c.height));
  }
  const ControlInfo dry = ParseControl(*dump.Control(ids::kDryRunButton));
  // The edge is scaled as a coordinate: px(251) is 314. Subtracting a scaled gap from the start
  // button's left edge, 321 - px(6), would give 313.
  EXPECT_EQ(dry.right, px(251));
  EXPECT_EQ(dry.top, px(127));
  EXPECT_EQ(dry.bottom - dry.top, px(25));
  s.Screenshot("main-window-120dpi", "main");
}

TEST(MainWindow, FolderBrowserFillsTheDirectoryBoxes) {
  WineSession s(ProgramPath());
  ASSERT_TRUE(s.Send({"main", "30000"}).ok);
  const fs::path site = fs::path(s.scratch_dir()) / "site";
  // The space and the Turkish letters make the path conversion, the browser and the directory box
  // all carry a name outside ASCII.
  const fs::path legacy = site / "Eski Kurulum İçerik ğüşıöç";
  const fs::path target = site / "YENI";
  fs::create_directories(legacy);
  fs::create_directories(target);
  const std::string legacy_edit = std::to_string(ids::kLegacyFolderEdit),
                    target_edit = std::to_string(ids::kTargetFolderEdit);

  // Opens the browser with `button` and waits for it.
  auto open = [&](int button, const std::string& title) {
    // These lambdas return or go on after a failure, so they use EXPECT; gtest's ASSERT macros
    // only compile in functions returning void.
    EXPECT_TRUE(s.Send({"click", "main", std::to_string(button)}).ok);
    const Reply dlg = s.Send({"waitwin", "10000", "#32770", kBrowseCaption});
    EXPECT_TRUE(dlg.ok) << dlg.error;
    const Reply dump = s.Send({"dump", "dlg"});
    const Record* t = dump.Control(kBrowseTitle);
    // The pointer is tested in the same expression, so a missing title fails the check instead of
    // being dereferenced.
    EXPECT_TRUE(t && ParseControl(*t).text == title);
    const Record* make_new = dump.Control(kBrowseNewFolder);
    // Either form passes: the button may be absent or merely hidden.
    EXPECT_TRUE(!make_new || !ParseControl(*make_new).visible) << "no new-folder button";
    EXPECT_NE(dump.Control(kBrowseTree), nullptr);
    const Window main = ParseWindow(s.Send({"dump", "main"}).records.at(0));
    EXPECT_FALSE(main.enabled) << "the main window waits for the browser";
    // When no browser came, an empty Window lets the test go on to report its other failures.
    return dlg.ok ? ParseWindow(dlg.records.at(0)) : Window{};
  };
  auto pick = [&](const std::string& path, int button) {
    const Reply r = s.Send({"pick", path});
    EXPECT_TRUE(r.ok) << path << ": " << r.error;
    EXPECT_TRUE(s.Send({"click", "dlg", std::to_string(button)}).ok);
    // The next browser has the same class and caption, so `open` could otherwise find the one that
    // is still closing.
    EXPECT_TRUE(s.Send({"waitgone", "10000"}).ok);
  };

  const Window browser = open(ids::kLegacyBrowseButton, "Lumo v6x kurulum konumunu belirleyiniz.");
  // Centred on the monitor of the main window (the whole 1024 × 768 desktop here).
  EXPECT_NEAR((browser.left + browser.right) / 2, 512, 2);
  s.Screenshot("folder-browser", "screen");
  pick(WineSession::WindowsPath(legacy.string()), kIdOk);
  // The folder is picked without a trailing backslash, and the box must show it with one.
  const std::string legacy_text = WineSession::WindowsPath(legacy.string()) + "\\";
  EXPECT_TRUE(s.Send({"waittext", "main", legacy_edit, "5000", legacy_text}).ok);

  // Cancel keeps the earlier choice.
  open(ids::kLegacyBrowseButton, "Lumo v6x kurulum konumunu belirleyiniz.");
  // A different folder is selected before cancelling; picking the same one again would not show
  // whether Cancel was respected.
  pick(WineSession::WindowsPath(target.string()), kIdCancel);
  EXPECT_EQ(s.Send({"text", "main", legacy_edit}).records.at(0).at(1), legacy_text);

  // A drive root keeps its single backslash.
  open(ids::kTargetBrowseButton, "Lumo v7x kurulum konumunu belirleyiniz.");
  // The root already ends in a backslash, so the rule that appends one must not double it.
  pick("Z:\\", kIdOk);
  EXPECT_TRUE(s.Send({"waittext", "main", target_edit, "5000", "Z:\\"}).ok);

  // A second choice replaces the first.
  open(ids::kTargetBrowseButton, "Lumo v7x kurulum konumunu belirleyiniz.");
  pick(WineSession::WindowsPath(target.string()), kIdOk);
  EXPECT_TRUE(s.Send({"waittext", "main", target_edit, "5000",
                      WineSession::WindowsPath(target.string()) + "\\"})
                  .ok);
  // The choices made for the target must have left the other box alone.
  EXPECT_EQ(s.Send({"text", "main", legacy_edit}).records.at(0).at(1), legacy_text);
}

}  // namespace
}  // namespace lumo::gui_test
