// Text rules of the window that need no Win32: shared by the program and its unit test.
#pragma once

#include <string>
#include <string_view>

namespace lumo::app {

// A chosen directory always ends in exactly one backslash; a drive root ("D:\")
// already does and is taken unchanged.
inline std::wstring WithTrailingBackslash(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// The template directory: the executable's directory (cut after its last
// backslash) followed by "tablolar\".
inline std::wstring TemplateDirectory(std::wstring_view exe_path) {
  const size_t slash = exe_path.find_last_of(L'\\');
  const std::wstring_view dir =
      slash == std::wstring_view::npos ? std::wstring_view() : exe_path.substr(0, slash + 1);
  return std::wstring(dir) + L"tablolar\\";
}

}  // namespace lumo::app

namespace lumo::app::texts {

// The captions of the windows and the texts of their controls, as shown: the
// windows take them from here, and a test holds the guide (KULLANIM.txt) to
// them, since it tells the technician which button to press.
//
// Main window.
inline constexpr wchar_t kMainCaption[] = L"LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2";
inline constexpr wchar_t kLegacyFolderLabel[] = L"Lumo v6x Kurulum Dizini :";
inline constexpr wchar_t kTargetFolderLabel[] = L"Lumo v7x Kurulum Dizini :";
inline constexpr wchar_t kBrowseButton[] = L"...";
inline constexpr wchar_t kProgressLabel[] = L"İşlem devam ediyor...";
inline constexpr wchar_t kStartButton[] = L"Aktarıma Başla";
inline constexpr wchar_t kDryRunButton[] = L"Önce Dene";
// The progress line of a run whose target could not be put back.
inline constexpr wchar_t kTargetNotPutBackLine[] =
    L"v7x geri alınamadı: Lumo EX'i aynı dizinlerle yeniden başlatın.";
// Administrator dialog.
inline constexpr wchar_t kAdminCaption[] = L"Yönetici Kullanıcı";
inline constexpr wchar_t kAdminOkButton[] = L"Tamam";
inline constexpr wchar_t kAdminCancelButton[] = L"Vazgeç";
// Summary window.
inline constexpr wchar_t kOpenReportButton[] = L"Raporu Aç";
inline constexpr wchar_t kCloseButton[] = L"Kapat";

inline constexpr const wchar_t* kAll[] = {
    kMainCaption,       kLegacyFolderLabel, kTargetFolderLabel,    kBrowseButton, kProgressLabel,
    kStartButton,       kDryRunButton,      kTargetNotPutBackLine, kAdminCaption, kAdminOkButton,
    kAdminCancelButton, kOpenReportButton,  kCloseButton,
};

}  // namespace lumo::app::texts
