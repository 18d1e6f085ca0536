// Control identifiers of the two windows. Also read by the end-to-end tests,
// which find controls by these numbers. IDOK and IDCANCEL (1, 2) are avoided on
// purpose: the dialog navigation sends them for Enter and Escape, which must
// not act as a button.
#pragma once

namespace lumo::app::ids {

// Main window (TForm3).
inline constexpr int kLabel1 = 201;
inline constexpr int kEdit1 = 202;
inline constexpr int kButton1 = 203;
inline constexpr int kLabel2 = 204;
inline constexpr int kEdit2 = 205;
inline constexpr int kButton2 = 206;
inline constexpr int kBevel1 = 207;
inline constexpr int kLnlinfo = 208;
inline constexpr int kButton3 = 209;
inline constexpr int kBevel2 = 210;
inline constexpr int kLabel3 = 211;
inline constexpr int kLabel5 = 212;
inline constexpr int kLabel4 = 213;
inline constexpr int kStatusBar1 = 214;

// Administrator dialog (TForm1).
inline constexpr int kForm1Label1 = 301;
inline constexpr int kForm1Label2 = 302;
inline constexpr int kForm1Label3 = 303;
inline constexpr int kForm1Label4 = 304;
inline constexpr int kForm1Label5 = 305;
inline constexpr int kForm1Label6 = 306;
inline constexpr int kForm1Label7 = 307;
inline constexpr int kForm1Edit1 = 308;
inline constexpr int kForm1Edit2 = 309;
inline constexpr int kForm1Edit3 = 310;
inline constexpr int kForm1Button1 = 311;
inline constexpr int kForm1Button2 = 312;

}  // namespace lumo::app::ids
