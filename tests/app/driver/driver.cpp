// gui_driver.exe: drives LumoEX.exe for the end-to-end tests.
//
// Runs under Wine in the same prefix and display as the program. Reads one
// command a line on stdin (UTF-8, fields separated by tabs) and answers each
// with "ok<TAB>n" followed by n record lines, or with one "err<TAB>message"
// line. Texts in records escape backslash, tab, CR and LF as \\ \t \r \n.
//
// Records:
//   window  hwnd class title visible enabled style exstyle left top right bottom
//           client_width client_height          (screen coordinates)
//   control id class visible enabled left top right bottom style text
//           (rectangle in the parent's client coordinates; "visible" is the
//            control's own WS_VISIBLE bit)
//   text    text
//   measure width height client_width client_height
//   elapsed milliseconds                  (how long a ping or a repaint took)
//   progress position low high            (a progress bar's position and range)
//
// Commands ("win" is main or dlg; dlg is the window found by the last waitwin):
//   main ms                       wait for the visible main window; remember its process
//   waitwin ms class [title]      wait for a visible, enabled window of the program
//   findwin class                 take the program's window of that class, even hidden
//   waitgone ms                   wait until dlg is destroyed or hidden
//   dump win                      the window and its child controls
//   text win id                   WM_GETTEXT of a control
//   click win id                  post BM_CLICK (never blocks on the box it opens)
//   settext win id text           WM_SETTEXT
//   type win id text              WM_CHAR for each character
//   key win id vk                 post WM_KEYDOWN/WM_KEYUP of a virtual key to a control
//   sysclose win                  the close box (WM_SYSCOMMAND SC_CLOSE)
//   close win                     post WM_CLOSE, the request another program sends
//   waitstate win id ms vis en    wait until a control is visible/enabled as given (0/1)
//   waittext win id ms text       wait until a control's text is `text`
//   measure win id height weight  the room a label's text needs as a static control
//                                 draws it (words wrapped at its client width), in
//                                 Tahoma of that height (CreateFont's) and weight;
//                                 a font handle is of no use outside the program
//                                 that made it, so the test names the font
//   ping win ms                   WM_NULL with SMTO_ABORTIFHUNG, waiting up to ms: the
//                                 window's thread answers messages (elapsed)
//   repaint win ms                invalidate the window's client area and its controls,
//                                 then wait until none of them has a region left to
//                                 paint (elapsed)
//   progress win id               PBM_GETPOS and PBM_GETRANGE of a progress bar
//   pick path                     select X:\a\b in the folder browser's tree (dlg)
//   shot file win|screen          save a PNG of the window's area of the screen
//   waitexit ms                   wait until the main window is gone
//   hold path [exclusive]         open a file and keep it open, as a running BDE
//                                 program keeps its lock files: read and write
//                                 access, others may read and write (exclusive:
//                                 others may not open it at all)
//   release                       close every file held
//   quit
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "png.h"

namespace {

using Fields = std::vector<std::wstring>;

HWND g_main = nullptr;
HWND g_dlg = nullptr;
DWORD g_app_pid = 0;
std::vector<HANDLE> g_held;  // files kept open by "hold"

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring Escape(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'\\':
        out += L"\\\\";
        break;
      case L'\t':
        out += L"\\t";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\n':
        out += L"\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::wstring Unescape(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case L't':
        out += L'\t';
        break;
      case L'r':
        out += L'\r';
        break;
      case L'n':
        out += L'\n';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

void WriteOut(const std::string& s) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &written, nullptr);
}

struct Reply {
  bool ok = true;
  std::wstring error;
  std::vector<std::wstring> lines;
};

Reply Fail(const std::wstring& message) {
  Reply r;
  r.ok = false;
  r.error = message;
  return r;
}

std::wstring Text(HWND h) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &len)) return L"";
  std::vector<wchar_t> buffer(len + 2);
  SendMessageTimeoutW(h, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                      SMTO_ABORTIFHUNG, 3000, nullptr);
  return buffer.data();
}

std::wstring ClassOf(HWND h) {
  wchar_t name[256] = {};
  GetClassNameW(h, name, 256);
  return name;
}

std::wstring Hex(unsigned long long v) {
  wchar_t b[32];
  swprintf(b, 32, L"0x%llX", v);
  return b;
}

std::wstring Num(long long v) { return std::to_wstring(v); }

std::wstring WindowRecord(HWND h) {
  RECT wr, cr;
  GetWindowRect(h, &wr);
  GetClientRect(h, &cr);
  wchar_t title[512] = {};
  GetWindowTextW(h, title, 512);  // a top-level caption is readable across processes
  return L"window\t" + Hex(reinterpret_cast<ULONG_PTR>(h)) + L"\t" + Escape(ClassOf(h)) + L"\t" +
         Escape(title) + L"\t" + Num(IsWindowVisible(h) ? 1 : 0) + L"\t" +
         Num(IsWindowEnabled(h) ? 1 : 0) + L"\t" +
         Hex(GetWindowLongPtrW(h, GWL_STYLE) & 0xFFFFFFFF) + L"\t" +
         Hex(GetWindowLongPtrW(h, GWL_EXSTYLE) & 0xFFFFFFFF) + L"\t" + Num(wr.left) + L"\t" +
         Num(wr.top) + L"\t" + Num(wr.right) + L"\t" + Num(wr.bottom) + L"\t" + Num(cr.right) +
         L"\t" + Num(cr.bottom);
}

std::wstring ControlRecord(HWND parent, HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  return L"control\t" + Num(GetDlgCtrlID(h)) + L"\t" + Escape(ClassOf(h)) + L"\t" +
         Num((style & WS_VISIBLE) ? 1 : 0) + L"\t" + Num(IsWindowEnabled(h) ? 1 : 0) + L"\t" +
         Num(r.left) + L"\t" + Num(r.top) + L"\t" + Num(r.right) + L"\t" + Num(r.bottom) + L"\t" +
         Hex(style & 0xFFFFFFFF) + L"\t" + Escape(Text(h));
}

// Milliseconds since an arbitrary start, to the microsecond.
double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Reply Elapsed(double ms) {
  wchar_t b[64];
  swprintf(b, 64, L"elapsed\t%.3f", ms);
  Reply r;
  r.lines.push_back(b);
  return r;
}

// True while `window` or one of its controls has a region left to paint.
bool HasUpdateRegion(HWND window) {
  if (GetUpdateRect(window, nullptr, FALSE)) return true;
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c) && GetUpdateRect(c, nullptr, FALSE)) return true;
  return false;
}

// Polls `done` every 10 ms until it holds or `ms` have passed.
template <typename F>
bool WaitFor(int ms, F done) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(10);
  }
}

struct FindArgs {
  std::wstring cls, title;
  bool need_title;
  HWND found;
};

BOOL CALLBACK FindMain(HWND h, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  if (ClassOf(h) == L"LumoEXMainWindow" && IsWindowVisible(h)) {
    a->found = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindDialog(HWND h, LPARAM p) {
  auto* a = reinterpret_cast<FindArgs*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != g_app_pid || h == g_main || !IsWindowVisible(h) || !IsWindowEnabled(h)) return TRUE;
  if (ClassOf(h) != a->cls) return TRUE;
  wchar_t title[512] = {};
  GetWindowTextW(h, title, 512);
  if (a->need_title && a->title != title) return TRUE;
  a->found = h;
  return FALSE;
}

HWND Target(const std::wstring& which) { return which == L"main" ? g_main : g_dlg; }

HWND Control(const Fields& f, size_t at) {
  HWND parent = Target(f[at]);
  if (!parent) return nullptr;
  return GetDlgItem(parent, _wtoi(f[at + 1].c_str()));
}

// ---- folder browser -------------------------------------------------------

class RemoteItem {
 public:
  explicit RemoteItem(HWND tree) : tree_(tree) {
    DWORD pid = 0;
    GetWindowThreadProcessId(tree, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      remote_ = static_cast<char*>(
          VirtualAllocEx(process_, nullptr, sizeof(TVITEMW) + 1040, MEM_COMMIT, PAGE_READWRITE));
  }
  ~RemoteItem() {
    if (remote_) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return remote_ != nullptr; }

  std::wstring Label(HTREEITEM item) {
    TVITEMW it = {};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = item;
    it.pszText = reinterpret_cast<wchar_t*>(remote_ + sizeof(TVITEMW));
    it.cchTextMax = 512;
    WriteProcessMemory(process_, remote_, &it, sizeof it, nullptr);
    const wchar_t zero = 0;
    WriteProcessMemory(process_, remote_ + sizeof(TVITEMW), &zero, sizeof zero, nullptr);
    SendMessageTimeoutW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote_), SMTO_ABORTIFHUNG,
                        5000, nullptr);
    wchar_t name[513] = {};
    ReadProcessMemory(process_, remote_ + sizeof(TVITEMW), name, 512 * sizeof(wchar_t), nullptr);
    return name;
  }

 private:
  HWND tree_;
  HANDLE process_ = nullptr;
  char* remote_ = nullptr;
};

LRESULT TreeSend(HWND tree, UINT msg, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(tree, msg, w, l, SMTO_ABORTIFHUNG, 10000, &result);
  return static_cast<LRESULT>(result);
}

std::vector<HTREEITEM> Children(HWND tree, HTREEITEM parent) {
  TreeSend(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parent));
  std::vector<HTREEITEM> items;
  auto child = reinterpret_cast<HTREEITEM>(
      TreeSend(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
  while (child && items.size() < 10000) {
    items.push_back(child);
    child = reinterpret_cast<HTREEITEM>(
        TreeSend(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)));
  }
  return items;
}

Reply Pick(const std::wstring& path) {
  if (!g_dlg) return Fail(L"no dialog");
  HWND tree = FindWindowExW(g_dlg, nullptr, WC_TREEVIEWW, nullptr);
  if (!tree) return Fail(L"no tree in the dialog");
  RemoteItem remote(tree);
  if (!remote.ok()) return Fail(L"cannot reach the program's memory");
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return Fail(L"not X:\\ path");

  auto root = reinterpret_cast<HTREEITEM>(TreeSend(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  // The drive node: a grandchild of the root labelled "... (X:)".
  const std::wstring drive_suffix = std::wstring(L"(") + path.substr(0, 2) + L")";
  HTREEITEM node = nullptr;
  for (HTREEITEM child : Children(tree, root)) {
    if (remote.Label(child) == L"/") continue;
    for (HTREEITEM grandchild : Children(tree, child)) {
      const std::wstring label = remote.Label(grandchild);
      if (label.size() >= drive_suffix.size() &&
          CompareStringOrdinal(label.c_str() + label.size() - drive_suffix.size(), -1,
                               drive_suffix.c_str(), -1, TRUE) == CSTR_EQUAL) {
        node = grandchild;
        break;
      }
    }
    if (node) break;
  }
  if (!node) return Fail(L"drive not found: " + drive_suffix);

  size_t pos = 3;
  while (pos < path.size()) {
    size_t next = path.find(L'\\', pos);
    if (next == std::wstring::npos) next = path.size();
    const std::wstring part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    HTREEITEM match = nullptr;
    const std::vector<HTREEITEM> children = Children(tree, node);
    for (HTREEITEM c : children)
      if (remote.Label(c) == part) match = c;
    if (!match)
      for (HTREEITEM c : children)
        if (CompareStringOrdinal(remote.Label(c).c_str(), -1, part.c_str(), -1, TRUE) == CSTR_EQUAL)
          match = c;
    if (!match) return Fail(L"missing: " + part);
    node = match;
  }
  TreeSend(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
  TreeSend(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(node));
  Reply r;
  r.lines.push_back(L"text\t" + Escape(remote.Label(node)));
  return r;
}

// ---- screenshots ----------------------------------------------------------

// Has a window of the program paint now, so that a picture of it is complete.
BOOL CALLBACK RepaintProgramWindow(HWND win, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(win, &pid);
  if (pid == g_app_pid && IsWindowVisible(win))
    RedrawWindow(win, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  return TRUE;
}

Reply Shot(const std::wstring& file, const std::wstring& which) {
  RECT rc = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (which != L"screen") {
    HWND h = Target(which);
    if (!h) return Fail(L"no window");
    GetWindowRect(h, &rc);
  }
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return Fail(L"empty window");
  EnumWindows(RepaintProgramWindow, 0);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
  GdiFlush();
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const auto* px = static_cast<const uint8_t*>(bits);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    rgb[i * 3] = px[i * 4 + 2];
    rgb[i * 3 + 1] = px[i * 4 + 1];
    rgb[i * 3 + 2] = px[i * 4];
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (!lumo::gui_test::WritePng(file, w, h, rgb)) return Fail(L"cannot write " + file);
  return {};
}

// ---- commands -------------------------------------------------------------

Reply Run(const Fields& f) {
  const std::wstring& cmd = f[0];
  auto need = [&](size_t n) { return f.size() >= n; };

  if (cmd == L"main" && need(2)) {
    FindArgs a{L"LumoEXMainWindow", L"", false, nullptr};
    if (!WaitFor(_wtoi(f[1].c_str()), [&] {
          a.found = nullptr;
          EnumWindows(FindMain, reinterpret_cast<LPARAM>(&a));
          return a.found != nullptr;
        }))
      return Fail(L"no main window");
    g_main = a.found;
    GetWindowThreadProcessId(g_main, &g_app_pid);
    Reply r;
    r.lines.push_back(WindowRecord(g_main));
    return r;
  }
  if (cmd == L"waitwin" && need(3)) {
    FindArgs a{f[2], need(4) ? f[3] : L"", need(4), nullptr};
    if (!WaitFor(_wtoi(f[1].c_str()), [&] {
          a.found = nullptr;
          EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&a));
          return a.found != nullptr;
        }))
      return Fail(L"no window " + f[2] + (need(4) ? L" " + f[3] : L""));
    g_dlg = a.found;
    Reply r;
    r.lines.push_back(WindowRecord(g_dlg));
    return r;
  }
  if (cmd == L"findwin" && need(2)) {
    HWND found = nullptr;
    for (HWND h = FindWindowExW(nullptr, nullptr, f[1].c_str(), nullptr); h && !found;
         h = FindWindowExW(nullptr, h, f[1].c_str(), nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == g_app_pid) found = h;
    }
    if (!found) return Fail(L"no window " + f[1]);
    g_dlg = found;
    Reply r;
    r.lines.push_back(WindowRecord(g_dlg));
    return r;
  }
  if (cmd == L"waitgone" && need(2)) {
    HWND d = g_dlg;
    if (!WaitFor(_wtoi(f[1].c_str()), [&] { return !IsWindow(d) || !IsWindowVisible(d); }))
      return Fail(L"still there");
    return {};
  }
  if (cmd == L"dump" && need(2)) {
    HWND w = Target(f[1]);
    if (!w || !IsWindow(w)) return Fail(L"no window");
    Reply r;
    r.lines.push_back(WindowRecord(w));
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      r.lines.push_back(ControlRecord(w, c));
    return r;
  }
  if (cmd == L"text" && need(3)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    Reply r;
    r.lines.push_back(L"text\t" + Escape(Text(c)));
    return r;
  }
  if (cmd == L"click" && need(3)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    PostMessageW(c, BM_CLICK, 0, 0);
    return {};
  }
  if ((cmd == L"settext" || cmd == L"type") && need(4)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    const std::wstring text = Unescape(f[3]);
    if (cmd == L"settext") {
      SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                          SMTO_ABORTIFHUNG, 3000, nullptr);
    } else {
      for (wchar_t ch : text)
        SendMessageTimeoutW(c, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 3000, nullptr);
    }
    return {};
  }
  if (cmd == L"key" && need(4)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    const WPARAM vk = static_cast<WPARAM>(_wtoi(f[3].c_str()));
    PostMessageW(c, WM_KEYDOWN, vk, 1);
    PostMessageW(c, WM_KEYUP, vk, 0xC0000001);
    return {};
  }
  if (cmd == L"sysclose" && need(2)) {
    HWND w = Target(f[1]);
    if (!w) return Fail(L"no window");
    PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    return {};
  }
  if (cmd == L"close" && need(2)) {
    HWND w = Target(f[1]);
    if (!w) return Fail(L"no window");
    PostMessageW(w, WM_CLOSE, 0, 0);
    return {};
  }
  if (cmd == L"waitstate" && need(6)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    const bool vis = f[4] == L"1", en = f[5] == L"1";
    if (!WaitFor(_wtoi(f[3].c_str()), [&] {
          const bool v = (GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE) != 0;
          return v == vis && (IsWindowEnabled(c) != FALSE) == en;
        })) {
      Reply r = Fail(L"state not reached");
      return r;
    }
    return {};
  }
  if (cmd == L"waittext" && need(5)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    const std::wstring want = Unescape(f[4]);
    std::wstring last;
    if (!WaitFor(_wtoi(f[3].c_str()), [&] { return (last = Text(c)) == want; }))
      return Fail(L"text is " + Escape(last));
    return {};
  }
  if (cmd == L"measure" && need(5)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    RECT client;
    GetClientRect(c, &client);
    HFONT font = CreateFontW(_wtoi(f[3].c_str()), 0, 0, 0, _wtoi(f[4].c_str()), FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring text = Text(c);
    // The flags a left-aligned static control draws with.
    const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
    RECT need = {0, 0, client.right, 0};
    DrawTextW(dc, text.c_str(), -1, &need,
              DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS |
                  ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    Reply r;
    r.lines.push_back(L"measure\t" + Num(need.right) + L"\t" + Num(need.bottom) + L"\t" +
                      Num(client.right) + L"\t" + Num(client.bottom));
    return r;
  }
  if (cmd == L"ping" && need(3)) {
    HWND w = Target(f[1]);
    if (!w) return Fail(L"no window");
    const double start = Now();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, _wtoi(f[2].c_str()), &result))
      return Fail(L"no answer: error " + std::to_wstring(GetLastError()));
    return Elapsed(Now() - start);
  }
  if (cmd == L"repaint" && need(3)) {
    HWND w = Target(f[1]);
    if (!w) return Fail(L"no window");
    const double start = Now();
    if (!RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN))
      return Fail(L"cannot invalidate: error " + std::to_wstring(GetLastError()));
    // A window that answers may have painted before the first look.
    const double end = start + _wtoi(f[2].c_str());
    while (HasUpdateRegion(w)) {
      if (Now() >= end) return Fail(L"not painted");
      Sleep(1);
    }
    return Elapsed(Now() - start);
  }
  if (cmd == L"progress" && need(3)) {
    HWND c = Control(f, 1);
    if (!c) return Fail(L"no control");
    DWORD_PTR position = 0, low = 0, high = 0;
    if (!SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 3000, &position) ||
        !SendMessageTimeoutW(c, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 3000, &low) ||
        !SendMessageTimeoutW(c, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 3000, &high))
      return Fail(L"no answer");
    Reply r;
    r.lines.push_back(L"progress\t" + Num(static_cast<int>(position)) + L"\t" +
                      Num(static_cast<int>(low)) + L"\t" + Num(static_cast<int>(high)));
    return r;
  }
  if (cmd == L"pick" && need(2)) return Pick(Unescape(f[1]));
  if (cmd == L"shot" && need(3)) return Shot(f[1], f[2]);
  if (cmd == L"hold" && need(2)) {
    // "hold PATH exclusive" shares nothing, as a program that locks a table.
    const bool exclusive = f.size() > 2 && f[2] == L"exclusive";
    HANDLE h = CreateFileW(Unescape(f[1]).c_str(), GENERIC_READ | GENERIC_WRITE,
                           exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return Fail(L"cannot open " + f[1] + L": error " + std::to_wstring(GetLastError()));
    }
    g_held.push_back(h);
    return {};
  }
  if (cmd == L"release") {
    for (HANDLE h : g_held) CloseHandle(h);
    g_held.clear();
    return {};
  }
  if (cmd == L"waitexit" && need(2)) {
    if (!WaitFor(_wtoi(f[1].c_str()), [] { return !IsWindow(g_main); }))
      return Fail(L"main window still there");
    return {};
  }
  return Fail(L"bad command: " + cmd);
}

bool ReadLine(std::string& line) {
  line.clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD n = 0;
  while (ReadFile(in, &c, 1, &n, nullptr) && n == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

}  // namespace

int wmain() {
  std::string line;
  while (ReadLine(line)) {
    Fields fields;
    const std::wstring w = Widen(line);
    size_t start = 0;
    for (;;) {
      const size_t tab = w.find(L'\t', start);
      fields.push_back(
          w.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
      if (tab == std::wstring::npos) break;
      start = tab + 1;
    }
    if (fields[0] == L"quit") break;
    const Reply r = Run(fields);
    std::wstring out;
    if (!r.ok) {
      out = L"err\t" + Escape(r.error) + L"\n";
    } else {
      out = L"ok\t" + std::to_wstring(r.lines.size()) + L"\n";
      for (const std::wstring& l : r.lines) out += l + L"\n";
    }
    WriteOut(Narrow(out));
  }
  return 0;
}
