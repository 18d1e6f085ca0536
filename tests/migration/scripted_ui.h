// A user interface for tests: answers from a script, and a log of everything
// the run showed or changed, one line per event, in order.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "migration/run/user_interface.h"
#include "tables/format/codepage.h"

namespace lumo::testing {

class ScriptedUi : public UserInterface {
 public:
  // Answer to the Yes/No confirmation.
  int confirm_answer = message_box::kIdYes;
  // Entries the administrator dialog returns, one per showing.
  std::deque<AdministratorEntry> admin_entries;
  // What the dialog's name box holds (written back by the run).
  std::u16string admin_name_box;
  // Called at each pump, for tests that act "while the window is serviced".
  std::function<void()> on_pump;

  std::vector<std::string> log;
  bool button_visible = true;
  bool button_enabled = true;
  bool label_visible = false;
  int pumps = 0;

  int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                     unsigned style) override {
    log.push_back("box " + Utf16ToUtf8(caption) + " " + std::to_string(style) + ":" +
                  Utf16ToUtf8(text));
    return style == message_box::kWarningYesNo ? confirm_answer : message_box::kIdOk;
  }
  void WarningDialog(std::u16string_view text) override {
    log.push_back("warning:" + Utf16ToUtf8(text) + State());
  }
  void ShowDefaultError(std::u16string_view text) override {
    log.push_back("error:" + Utf16ToUtf8(text));
  }
  AdministratorEntry ShowAdministratorDialog() override {
    log.push_back("admin dialog");
    if (admin_entries.empty()) return {};
    AdministratorEntry entry = admin_entries.front();
    admin_entries.pop_front();
    admin_name_box = entry.name;
    return entry;
  }
  void SetAdministratorName(std::u16string_view name) override { admin_name_box = name; }
  void PumpMessages() override {
    ++pumps;
    if (on_pump) on_pump();
  }
  void SetStartButton(bool visible, bool enabled) override {
    button_visible = visible;
    button_enabled = enabled;
  }
  void SetProgressLabelVisible(bool visible) override { label_visible = visible; }

  // The window's look when a warning is shown: " [button visible/hidden,
  // enabled/disabled, label shown/hidden]".
  std::string State() const {
    return std::string(" [") + (button_visible ? "shown" : "hidden") +
           (button_enabled ? " enabled" : " disabled") + (label_visible ? " label]" : "]");
  }
};

}  // namespace lumo::testing
