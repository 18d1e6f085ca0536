// Control identifiers of the two windows. Also read by the end-to-end tests,
// which find controls by these numbers. IDOK and IDCANCEL (1, 2) are avoided on
// purpose: the dialog navigation sends them for Enter and Escape, which must
// not act as a button.
#pragma once

namespace lumo::app::ids {

// Main window.
inline constexpr int kLegacyFolderLabel = 201;
inline constexpr int kLegacyFolderEdit = 202;
inline constexpr int kLegacyBrowseButton = 203;
inline constexpr int kTargetFolderLabel = 204;
inline constexpr int kTargetFolderEdit = 205;
inline constexpr int kTargetBrowseButton = 206;
inline constexpr int kUpperSeparator = 207;
inline constexpr int kProgressLabel = 208;
inline constexpr int kStartButton = 209;
inline constexpr int kLowerSeparator = 210;
inline constexpr int kModulesLabel = 211;
inline constexpr int kVersionsLabel = 212;
inline constexpr int kWarningLabel = 213;
inline constexpr int kStatusBar = 214;
inline constexpr int kDryRunButton = 215;
inline constexpr int kProgressBar = 216;
inline constexpr int kProgressLine = 217;

// Administrator dialog.
inline constexpr int kAdminPromptLabel = 301;
inline constexpr int kAdminNameLabel = 302;
inline constexpr int kAdminPasswordLabel = 303;
inline constexpr int kAdminConfirmLabel = 304;
inline constexpr int kAdminNameColon = 305;
inline constexpr int kAdminPasswordColon = 306;
inline constexpr int kAdminConfirmColon = 307;
inline constexpr int kAdminNameEdit = 308;
inline constexpr int kAdminPasswordEdit = 309;
inline constexpr int kAdminConfirmEdit = 310;
inline constexpr int kAdminOkButton = 311;
inline constexpr int kAdminCancelButton = 312;

// Summary window.
inline constexpr int kSummaryText = 401;
inline constexpr int kSummaryReportText = 402;
inline constexpr int kSummaryOpenReport = 403;
inline constexpr int kSummaryClose = 404;

}  // namespace lumo::app::ids
