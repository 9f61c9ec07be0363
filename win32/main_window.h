// KORVEL's main window on Win32: its class, its window procedure and the About box.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace korvel {

// Pixels of the client area where the logo and the status lines are drawn.
constexpr int kLogoLeft = 300;
constexpr int kLogoTop = 5;
constexpr int kStatusLeft = 5;
constexpr int kStatusTop = 10;
constexpr int kStatusLineHeight = 18;

constexpr int kMainWindowWidth = 500;
constexpr int kMainWindowHeight = 250;

// How the window stops the update in progress before it closes: the adapter closed and the
// worker held once it has told the record of its session. None (the start): the window
// only closes.
void SetUpdateStop(void (*stop)());

// Registers the main window's class under `className`; false when that fails.
bool RegisterMainWindowClass(HINSTANCE instance, const char* className);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace korvel
