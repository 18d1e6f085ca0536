// AdminDialog: the administrator dialog ("Yönetici Kullanıcı").
//
// Created hidden at program start and shown modally when the run asks for an
// administrator. Neither button is a default or cancel button: Enter and Escape
// do not close it; the close box gives Cancel. The three boxes keep their texts
// between showings for as long as the program runs.
//
// Layout (96 dpi, client 352 × 201, Tahoma 8 pt):
//   prompt 8,8 317×32 bold 10 pt, two lines       | name box     104,69  230×21 max 50
//   name, password, confirmation labels at        | password box 104,96  230×21 masked "*"
//     8,73 / 8,100 / 8,127, ":" at 96 on each row | confirmation 104,123 230×21 masked "*"
//   OK "Tamam" 168,160 75×25                      | Cancel "Vazgeç" 259,160 75×25
// The labels grow to fit their text in the fonts of this system; what they
// grow into moves down or right, and the dialog grows with it.
#pragma once

#include <windows.h>

#include <string>

#include "app/layout.h"

namespace lumo::app {

class AdminDialog {
 public:
  enum class Result { kOk, kCancel };

  AdminDialog() = default;
  AdminDialog(const AdminDialog&) = delete;
  AdminDialog& operator=(const AdminDialog&) = delete;
  ~AdminDialog();

  // Creates the (hidden) dialog, owned by `owner`. False on failure.
  bool Create(HWND owner);
  HWND handle() const { return hwnd_; }

  // Shows the dialog modally (the owner is disabled meanwhile) and returns how
  // it was closed.
  Result ShowModal();

  std::wstring UserName() const;
  void SetUserName(const std::wstring& name);
  std::wstring Password() const;
  std::wstring Confirmation() const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // Creates and lays out the controls; returns the client size they need.
  SIZE CreateControls();
  void Close(Result result);

  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  Scale px_;
  HFONT font_ = nullptr;
  HFONT prompt_font_ = nullptr;
  bool modal_ = false;
  Result result_ = Result::kCancel;
};

}  // namespace lumo::app
