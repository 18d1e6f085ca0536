/*
 * Runs a Windows program under Wine on a private display and drives it by text commands for gtest
 * tests. Start prepares the directories and the prefix, spawns Xvfb, sets the environment and then
 * spawns the driver, in that order because a child inherits only what was set before it. Send
 * writes one escaped line and takes the reply from ReadLine, whose pending_ buffer holds bytes
 * read beyond the current line. A failed ASSERT leaves Start early but the constructor still
 * completes, so the destructor tells from -1 values and empty paths what was never begun.
 */
#include "tests/app/wine_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

namespace lumo::gui_test {
namespace {

constexpr char kWine[] = "/usr/lib/wine/wine64";
constexpr char kWineServer[] = "/usr/lib/wine/wineserver";
constexpr int kReplyTimeoutMs = 60000;

// Keeps tabs and line ends inside a text from passing for field and line separators. The backslash
// is doubled too: C:\temp goes out as C:\\temp, which would otherwise read back with a tab in it.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The result has at least one field even for an empty line, which Send relies on when it reads
// first[0]. An unescaped tab opens a new field; an escaped one stays text.
Record Split(const std::string& line) {
  Record fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      // The escaped character is consumed here, so the second of two backslashes cannot begin
      // another escape. An unknown escape yields the character itself, and a lone backslash at the
      // end of the line is kept as text.
      const char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

int Int(const Record& r, size_t i) { return i < r.size() ? std::atoi(r[i].c_str()) : 0; }
unsigned long Hex(const Record& r, size_t i) {
  return i < r.size() ? std::strtoul(r[i].c_str(), nullptr, 16) : 0;
}

// Waits for a child of ours, up to `ms`; true when it has exited.
bool WaitPid(pid_t pid, int ms, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop polls every 20 ms and a limit of 0 means
    // a single look. A negative result, as for a child already reaped, also counts as gone and
    // leaves *status as the caller set it.
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Kills the child if it still runs, then reaps it. Clearing the caller's variable makes a second
// call do nothing, so a process id that the system has since reused is not signalled.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  int status = 0;
  if (!WaitPid(pid, 0, &status)) {
    kill(pid, SIGKILL);
    WaitPid(pid, 10000, &status);
  }
  pid = -1;
}

// Sets the screen density of a prefix that no wineserver has loaded: the user's
// "LogPixels" (read by Wine 8) in user.reg.
void SetPrefixDpi(const std::string& prefix, int dpi) {
  const fs::path file = fs::path(prefix) / "user.reg";
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The registry file writes the key with two backslashes, hence four in the literal.
  const std::string section = "[Control Panel\\\\Desktop]";
  const size_t at = text.find(section);
  ASSERT_NE(at, std::string::npos);
  const size_t line_end = text.find('\n', text.find('\n', at) + 1);  // after the #time line
  char value[64];
  // Registry dwords are eight hex digits: 120 dpi becomes dword:00000078.
  std::snprintf(value, sizeof value, "\"LogPixels\"=dword:%08x\n", dpi);
  text.insert(line_end + 1, value);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// The pointer refers into records, so it is valid only while this reply lives unchanged; null when
// no control has the id.
const Record* Reply::Control(int id) const {
  for (const Record& r : records)
    if (r.size() > 1 && r[0] == "control" && std::atoi(r[1].c_str()) == id) return &r;
  return nullptr;
}

// A record with fewer than 14 fields gives the default Window, invisible and with zero sizes,
// instead of a half-filled one.
Window ParseWindow(const Record& r) {
  Window w;
  if (r.size() < 14) return w;
  w.cls = r[2];
  w.title = r[3];
  w.visible = r[4] == "1";
  w.enabled = r[5] == "1";
  w.style = Hex(r, 6);
  w.ex_style = Hex(r, 7);
  w.left = Int(r, 8);
  w.top = Int(r, 9);
  w.right = Int(r, 10);
  w.bottom = Int(r, 11);
  w.client_width = Int(r, 12);
  w.client_height = Int(r, 13);
  return w;
}

ControlInfo ParseControl(const Record& r) {
  ControlInfo c;
  if (r.size() < 11) return c;
  c.id = Int(r, 1);
  c.cls = r[2];
  c.visible = r[3] == "1";
  c.enabled = r[4] == "1";
  c.left = Int(r, 5);
  c.top = Int(r, 6);
  c.right = Int(r, 7);
  c.bottom = Int(r, 8);
  c.style = Hex(r, 9);
  c.text = r[10];
  return c;
}

std::string ProgramPath() { return LUMOEX_APP_EXE; }
std::string ConsoleProgramPath() { return LUMOEX_CONSOLE_EXE; }
std::string ArtifactDir() { return LUMOEX_GUI_ARTIFACTS; }

std::string WineSession::WindowsPath(const std::string& linux_path) {
  std::string out = "Z:";
  for (char c : fs::absolute(linux_path).string()) out += c == '/' ? '\\' : c;
  return out;
}

WineSession::WineSession(int dpi, Fonts fonts) { Start(dpi, fonts); }

void WineSession::Launch(const std::string& exe, const std::vector<std::string>& environment) {
  // WaitForExit puts app_ back to -1, so a session can launch again once it has seen the program
  // exit.
  ASSERT_EQ(app_, -1) << "the program already runs";
  app_ = Spawn({kWine, exe}, -1, -1, -1, environment);
}

// Descriptors of -1 mean not given: stdin is then inherited and stdout goes to /dev/null, as
// stderr does in either case. Returns the child's id, or -1 if the fork failed.
pid_t WineSession::Spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                         int extra_fd, const std::vector<std::string>& environment) {
  // The child's environment, made before the fork.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  if (stdin_fd >= 0) dup2(stdin_fd, 0);
  if (stdout_fd >= 0) dup2(stdout_fd, 1);
  if (extra_fd >= 0) dup2(extra_fd, 3);
  const int quiet = open("/dev/null", O_WRONLY);
  if (stdout_fd < 0) dup2(quiet, 1);
  dup2(quiet, 2);
  // Closes the parent's pipe ends that the fork copied. If the driver kept the write end of its
  // own stdin, closing to_driver_ would never give it end of input.
  for (int fd = extra_fd >= 0 ? 4 : 3; fd < 256; ++fd) close(fd);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execve(args[0], args.data(), env.data());
  // Reached only when execve fails; _exit skips the exit handlers and stream buffers copied from
  // the test process.
  _exit(127);
}

void WineSession::Start(int dpi, Fonts fonts) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  work_dir_ =
      ArtifactDir() + "/" +
      (info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("session"));
  // The directory is named after the running test, so each session begins without the files of an
  // earlier run of it.
  fs::remove_all(work_dir_);
  fs::create_directories(work_dir_);

  char scratch[] = "/tmp/lumoex-gui-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  run_dir_ = scratch;
  prefix_ = run_dir_ + "/pfx";
  const std::string copy = "cp -a '" LUMOEX_WINE_GOLDEN "' '" + prefix_ + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0) << "no golden prefix at " LUMOEX_WINE_GOLDEN;
  if (dpi != 96) SetPrefixDpi(prefix_, dpi);
  if (fonts == Fonts::kNoTahoma) {
    // remove returns false for an absent file, so a golden prefix without these fonts fails here
    // too.
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf"})
      ASSERT_TRUE(fs::remove(fs::path(prefix_) / "drive_c/windows/Fonts" / file)) << file;
  }

  // Xvfb picks a free display itself and writes its number to fd 3 when ready.
  int display_pipe[2];
  ASSERT_EQ(pipe(display_pipe), 0);
  xvfb_ =
      Spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            -1, -1, display_pipe[1]);
  // With the parent's copy closed, an Xvfb that dies early ends the pipe, and ReadLine returns at
  // once instead of waiting out its 30 seconds.
  close(display_pipe[1]);
  from_driver_ = display_pipe[0];  // borrowed for ReadLine
  std::string number;
  const bool got = ReadLine(number, 30000);
  close(display_pipe[0]);
  from_driver_ = -1;
  ASSERT_TRUE(got && !number.empty()) << "Xvfb did not start";
  display_ = ":" + number;

  // Set in the test process itself, so that the driver and any program launched later inherit the
  // same prefix, display and locale.
  setenv("WINEPREFIX", prefix_.c_str(), 1);
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  // A Turkish Windows: Wine takes its system locale from LC_CTYPE and, with
  // LC_MESSAGES at C, its user locale too: ANSI code page 1254 (text in the
  // tables, company directory names), the decimal comma, Wine's own dialogs
  // and buttons in Turkish.
  setenv("LOCPATH", LUMOEX_WINE_LOCALES, 1);
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", "tr_TR.UTF-8", 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
  unsetenv("ASAN_OPTIONS");  // our sanitizer settings are not Wine's business
  unsetenv("UBSAN_OPTIONS");

  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  driver_ = Spawn({kWine, LUMOEX_GUI_DRIVER}, in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  to_driver_ = in[1];
  from_driver_ = out[0];
  // A write to a driver that has died then returns an error, which Send reports, instead of ending
  // the test process.
  signal(SIGPIPE, SIG_IGN);
}

// Serves a buffered line first and reads only when none is complete. On timeout the partial line
// stays in pending_ for the next call.
bool WineSession::ReadLine(std::string& line, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p = {from_driver_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline is checked.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(from_driver_, buffer, sizeof buffer);
    // At end of input a last line without its newline is still delivered; the call after that
    // returns false.
    if (n <= 0) {
      if (pending_.empty()) return false;
      line = pending_;
      pending_.clear();
      return true;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// A refusal by the driver only gives ok false and the error text, so a test may expect it; a
// broken pipe or a missing answer also fails the test.
Reply WineSession::Send(const std::vector<std::string>& fields) {
  Reply reply;
  if (to_driver_ < 0) {
    reply.error = "no driver";
    return reply;
  }
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += Escape(fields[i]);
  }
  line += '\n';
  if (write(to_driver_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "driver gone";
    reply.error = "driver gone";
    return reply;
  }
  std::string head;
  if (!ReadLine(head, kReplyTimeoutMs)) {
    ADD_FAILURE() << "no answer to " << fields[0];
    reply.error = "no answer";
    return reply;
  }
  Record first = Split(head);
  if (first[0] != "ok") {
    reply.error = first.size() > 1 ? first[1] : head;
    return reply;
  }
  reply.ok = true;
  // The head line says how many record lines follow: after "ok", a tab and 3, three more lines are
  // read.
  const int count = first.size() > 1 ? std::atoi(first[1].c_str()) : 0;
  for (int i = 0; i < count; ++i) {
    std::string record;
    if (!ReadLine(record, kReplyTimeoutMs)) {
      ADD_FAILURE() << "reply cut short";
      reply.ok = false;
      break;
    }
    reply.records.push_back(Split(record));
  }
  return reply;
}

void WineSession::Screenshot(const std::string& name, const std::string& which) {
  const std::string file = work_dir_ + "/" + name + ".png";
  EXPECT_TRUE(Send({"shot", WindowsPath(file), which}).ok) << name;
}

// Returns -1 also when no program runs or a signal ended it. After a timeout app_ is kept, so the
// destructor still stops the program.
int WineSession::WaitForExit(int timeout_ms) {
  if (app_ <= 0) return -1;
  int status = 0;
  if (!WaitPid(app_, timeout_ms, &status)) return -1;
  app_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WineSession::~WineSession() {
  if (to_driver_ >= 0) {
    const char quit[] = "quit\n";
    if (write(to_driver_, quit, sizeof quit - 1) < 0) {
    }
    close(to_driver_);
    int status = 0;
    // The driver gets five seconds to quit by itself; if it does not, driver_ stays set and Stop
    // kills it.
    if (WaitPid(driver_, 5000, &status)) driver_ = -1;
  }
  if (from_driver_ >= 0) close(from_driver_);
  Stop(driver_);
  Stop(app_);
  // Comes before Xvfb is stopped and the prefix deleted, since Wine processes use both; -k ends
  // the server and -w waits until it is gone.
  if (!prefix_.empty()) {
    // Ends every Wine process of this prefix, and only those.
    const std::string kill_server = "WINEPREFIX='" + prefix_ + "' " + kWineServer +
                                    " -k 2>/dev/null; WINEPREFIX='" + prefix_ + "' " + kWineServer +
                                    " -w 2>/dev/null";
    if (std::system(kill_server.c_str()) != 0) {
    }
  }
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    int status = 0;
    if (WaitPid(xvfb_, 5000, &status)) xvfb_ = -1;
  }
  Stop(xvfb_);
  if (!run_dir_.empty()) {
    // The error_code overload is used because an exception leaving a destructor would end the test
    // process.
    std::error_code ignored;
    fs::remove_all(run_dir_, ignored);
  }
}

}  // namespace lumo::gui_test
