// One end-to-end session: a private copy of the golden Wine prefix, an Xvfb
// display, LumoEX.exe running in it and gui_driver.exe talking to the test over
// two pipes (see tests/app/driver/driver.cpp for the protocol).
//
// Everything started here is stopped by the destructor, by process id and by
// this session's own prefix: the driver, the program if it still runs, the
// prefix's wineserver and the Xvfb server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumo::gui_test {

// A parsed record line: its tab-separated fields, unescaped.
using Record = std::vector<std::string>;

struct Reply {
  bool ok = false;
  std::string error;
  std::vector<Record> records;
  // The first field-by-field record whose kind (field 0) and id (field 1) match.
  const Record* Control(int id) const;
};

// The window record's fields and the control record's fields.
struct Window {
  std::string cls, title;
  bool visible = false, enabled = false;
  unsigned long style = 0, ex_style = 0;
  int left = 0, top = 0, right = 0, bottom = 0, client_width = 0, client_height = 0;
};
struct ControlInfo {
  int id = 0;
  std::string cls;
  bool visible = false, enabled = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  unsigned long style = 0;
  std::string text;
};
Window ParseWindow(const Record& r);
ControlInfo ParseControl(const Record& r);

// The fonts of the session's Windows: Wine's own Tahoma (as the golden prefix
// has it), or no font of that name, so that Wine draws "Tahoma" with a
// substitute of other metrics (DejaVu Sans, wider).
enum class Fonts { kTahoma, kNoTahoma };

class WineSession {
 public:
  // Starts the display, the prefix (at `dpi` dots per inch, with `fonts`) and
  // the driver; Launch starts the program.
  explicit WineSession(int dpi = 96, Fonts fonts = Fonts::kTahoma);
  // Starts the session and the program at `exe` (a Linux path).
  explicit WineSession(const std::string& exe) : WineSession(96) { Launch(exe); }
  ~WineSession();
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  // Sends one command (fields joined by tabs; texts escaped here) and returns
  // the reply. Fails the test (and returns a failed reply) if the driver does
  // not answer within a minute.
  Reply Send(const std::vector<std::string>& fields);

  // The Windows form (Z:\...) of a Linux path.
  static std::string WindowsPath(const std::string& linux_path);
  // Screenshots and logs, kept after the session for a look.
  const std::string& work_dir() const { return work_dir_; }
  // A scratch directory for fixtures, outside the prefix; removed afterwards.
  const std::string& scratch_dir() const { return run_dir_; }

  // Saves a PNG of `which` (main, dlg or screen) as work_dir()/name.png.
  void Screenshot(const std::string& name, const std::string& which);

  // Starts LumoEX.exe (a Linux path) in this session, with `environment`
  // ("NAME=value" each) added to the session's.
  void Launch(const std::string& exe, const std::vector<std::string>& environment = {});

  // Waits for the program to exit and returns its exit code (-1 on timeout).
  int WaitForExit(int timeout_ms);

 private:
  void Start(int dpi, Fonts fonts);
  pid_t Spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd, int extra_fd,
              const std::vector<std::string>& environment = {});
  bool ReadLine(std::string& line, int timeout_ms);

  std::string run_dir_;   // scratch: prefix, display file (removed)
  std::string work_dir_;  // kept for a look afterwards
  std::string prefix_;
  std::string display_;
  pid_t xvfb_ = -1, app_ = -1, driver_ = -1;
  int to_driver_ = -1, from_driver_ = -1;
  std::string pending_;
};

// The build's LumoEX.exe, its console lumoex.exe and the golden prefix, from
// the test's environment.
std::string ProgramPath();
std::string ConsoleProgramPath();
std::string ArtifactDir();

}  // namespace lumo::gui_test
