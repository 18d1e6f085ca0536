// The message kinds of the program and the folder browser.
//
//  - system message box: MessageBoxW owned by the main window;
//  - warning dialog: caption "Dikkat", warning icon, the text, one button
//    "Tamam" whatever the language of Windows (so not a MessageBox);
//  - default error display: the error's text as given, caption "Lumo EX",
//    error icon, OK;
//  - folder browser: SHBrowseForFolderW with critical-error boxes suppressed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace lumo::app {

inline constexpr wchar_t kApplicationTitle[] = L"Lumo EX";

int ShowSystemMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                         UINT flags);
void ShowWarningDialog(HWND owner, const std::wstring& text);
void ShowDefaultError(HWND owner, const std::wstring& text);

// Lets the user pick a file-system directory; nothing when cancelled. The
// browser is owned by `owner` and opens centred on the monitor that shows it.
// The result ends in exactly one backslash.
std::optional<std::wstring> BrowseForDirectory(HWND owner, const std::wstring& title);

}  // namespace lumo::app
