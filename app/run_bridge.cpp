#include "app/run_bridge.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace lumo::app {

RunBridge::RunBridge(HWND window, UserInterface& on_window_thread)
    : window_(window), ui_(on_window_thread) {
  // Test hook of the end-to-end tests (tests/app): LUMOEX_TEST_HOLD names a
  // folder; see HoldForTest. Without it nothing of the hook happens.
  if (const wchar_t* dir = _wgetenv(L"LUMOEX_TEST_HOLD"); dir && *dir) hold_dir_ = dir;
}

void RunBridge::OnWindowThread(std::function<void()> call) {
  SendMessageW(window_, kCallOnWindowThread, 0, reinterpret_cast<LPARAM>(&call));
}

int RunBridge::ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                              unsigned style) {
  int answer = 0;
  OnWindowThread([&] { answer = ui_.ShowMessageBox(text, caption, style); });
  return answer;
}

void RunBridge::WarningDialog(std::u16string_view text) {
  OnWindowThread([&] { ui_.WarningDialog(text); });
}

void RunBridge::ShowDefaultError(std::u16string_view text) {
  OnWindowThread([&] { ui_.ShowDefaultError(text); });
}

AdministratorEntry RunBridge::ShowAdministratorDialog() {
  AdministratorEntry entry;
  OnWindowThread([&] { entry = ui_.ShowAdministratorDialog(); });
  return entry;
}

void RunBridge::SetAdministratorName(std::u16string_view name) {
  OnWindowThread([&] { ui_.SetAdministratorName(name); });
}

void RunBridge::SetStartButton(bool visible, bool enabled) {
  OnWindowThread([&] { ui_.SetStartButton(visible, enabled); });
}

void RunBridge::SetProgressLabelVisible(bool visible) {
  OnWindowThread([&] { ui_.SetProgressLabelVisible(visible); });
}

void RunBridge::ShowProgress(const RunProgress& progress) {
  ui_.ShowProgress(progress);
  if (!hold_dir_.empty() && progress.phase == RunPhase::kCompany && !progress.table.empty() &&
      progress.rows > 0) {
    HoldForTest(progress);
  }
}

// Test hook: holds the run in the middle of a company's table until the test
// lets it go. The window draws this point first (a sent message, so the bar
// shows it when the file appears); then "hold-N.txt" (N counting from 1 over
// the program's life) says "done total" and the run waits, polling every
// 10 ms, until the test removes the file, or 120 s have passed.
void RunBridge::HoldForTest(const RunProgress& progress) {
  static std::atomic<int> holds{0};
  SendMessageW(window_, kDrawProgressNow, 0, 0);
  const std::wstring name = L"hold-" + std::to_wstring(++holds);
  const std::filesystem::path file = hold_dir_ / (name + L".txt");
  const std::filesystem::path part = hold_dir_ / (name + L".part");
  std::error_code ignored;
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << progress.done << ' ' << progress.total << '\n';
    if (!out) return;
  }
  std::filesystem::rename(part, file, ignored);  // whole when it appears
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::filesystem::exists(file, ignored) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace lumo::app
