// Helpers of the end-to-end tests that drive a migration run through the window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"

namespace lumo::gui_test {

// A copy of the program in a directory of its own, so that its template
// directory ("tablolar" beside it) is the test's to shape.
inline std::string CopyProgram(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path exe = dir / "LumoEX.exe";
  std::filesystem::copy_file(ProgramPath(), exe, std::filesystem::copy_options::overwrite_existing);
  return exe.string();
}

inline void Touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).flush();
}

// What a message box or the warning dialog showed.
struct Box {
  bool found = false;
  std::string text;
  std::vector<int> buttons;  // ids of the visible buttons
  std::vector<std::string> labels;
};

// Waits for a box of the program titled `caption` and reads it.
inline Box WaitBox(WineSession& s, const std::string& caption) {
  Box box;
  const Reply w = s.Send({"waitwin", "20000", "#32770", caption});
  if (!w.ok) return box;
  const Reply dump = s.Send({"dump", "dlg"});
  for (const Record& r : dump.records) {
    if (r[0] != "control") continue;
    const ControlInfo c = ParseControl(r);
    if (c.id == kMessageBoxText || c.id == kWarningText) box.text = c.text;
    if (c.cls == "Button" && c.visible) {
      box.buttons.push_back(c.id);
      box.labels.push_back(c.text);
    }
  }
  box.found = true;
  return box;
}

// Presses `button` in the current box and waits until it is gone.
inline void Press(WineSession& s, int button) {
  EXPECT_TRUE(s.Send({"click", "dlg", std::to_string(button)}).ok);
  EXPECT_TRUE(s.Send({"waitgone", "20000"}).ok);
}

// Expects the start button (and "Önce Dene" with it) and the progress label
// in the given state.
inline void ExpectRunState(WineSession& s, bool button_visible, bool button_enabled,
                           bool info_visible) {
  for (int id : {lumo::app::ids::kStartButton, lumo::app::ids::kDryRunButton}) {
    EXPECT_TRUE(s.Send({"waitstate", "main", std::to_string(id), "20000",
                        button_visible ? "1" : "0", button_enabled ? "1" : "0"})
                    .ok)
        << (id == lumo::app::ids::kStartButton ? "start button" : "dry-run button");
  }
  EXPECT_TRUE(s.Send({"waitstate", "main", std::to_string(lumo::app::ids::kProgressLabel), "20000",
                      info_visible ? "1" : "0", "1"})
                  .ok)
      << "progress label";
}

// The program's test hook (app/run_bridge.cpp): with LUMOEX_TEST_HOLD naming
// a folder, the run stops in every company table it has begun to move, after
// the window has drawn that point, and writes hold-N.txt ("done total") there;
// it goes on when the file is removed.
class Holds {
 public:
  struct Hold {
    int number = 0;
    int64_t done = 0, total = 0;
    std::filesystem::path file;
  };

  explicit Holds(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
  }
  // What to add to the program's environment.
  std::string Environment() const {
    return "LUMOEX_TEST_HOLD=" + WineSession::WindowsPath(dir_.string());
  }

  // The run's next hold, waited for up to `timeout_ms`; number 0 when none came.
  Hold Next(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("hold-") || !name.ends_with(".txt")) continue;
        Hold h;
        h.number = std::stoi(name.substr(5));
        h.file = e.path();
        std::ifstream(h.file) >> h.done >> h.total;
        return h;
      }
      if (std::chrono::steady_clock::now() >= end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static void Release(const Hold& h) { std::filesystem::remove(h.file); }

  // Lets the run go through every hold, calling `at` at each (before it is
  // released), until the program shows a window of class `cls` titled
  // `caption` (a box: "#32770"); false when none came within a minute.
  bool Through(WineSession& s, const std::string& cls, const std::string& caption,
               const std::function<void(const Hold&)>& at = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const Hold h = Next(50);
      if (h.number != 0) {
        if (at) at(h);
        Release(h);
        continue;
      }
      if (s.Send({"waitwin", "0", cls, caption}).ok) return true;
    }
    return false;
  }

 private:
  std::filesystem::path dir_;
};

inline void SetDirectories(WineSession& s, const std::string& legacy, const std::string& target) {
  ASSERT_TRUE(
      s.Send({"settext", "main", std::to_string(lumo::app::ids::kLegacyFolderEdit), legacy}).ok);
  ASSERT_TRUE(
      s.Send({"settext", "main", std::to_string(lumo::app::ids::kTargetFolderEdit), target}).ok);
}

inline void Start(WineSession& s) {
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(lumo::app::ids::kStartButton)}).ok);
}

// Clicks the start button and answers the confirmation with Yes.
inline void StartConfirmed(WineSession& s) {
  Start(s);
  const Box confirm = WaitBox(s, "Veri Aktarım İşlemi");
  ASSERT_TRUE(confirm.found);
  EXPECT_EQ(confirm.text, "\r\nİşleme Devam Edilsin Mi?");
  EXPECT_EQ(confirm.buttons, (std::vector<int>{kIdYes, kIdNo}));
  Press(s, kIdYes);
}

}  // namespace lumo::gui_test
