// Resource identifiers of LumoEX.exe (shared by lumoex.rc and the C++ code).
#pragma once

#define IDD_WARNING 100
#define IDC_WARNING_ICON 101
#define IDC_WARNING_TEXT 102
