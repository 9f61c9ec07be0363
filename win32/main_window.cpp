#include "win32/main_window.h"

#include <cstring>

#include "catalogue/catalogue.h"
#include "resources/resource_ids.h"
#include "session/session_facts.h"
#include "status/status_log.h"

namespace korvel {
namespace {

constexpr int kEntryTextSize = 260;

void (*updateStop)() = nullptr;

HINSTANCE InstanceOf(HWND window) {
  return reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
}

void MoveMainWindow(HWND window, int dx, int dy) {
  RECT frame;
  if (!GetWindowRect(window, &frame)) return;
  MoveWindow(window, frame.left + dx, frame.top + dy, frame.right - frame.left,
             frame.bottom - frame.top, TRUE);
}

// The logo is loaded for each paint and given back at its end.
void DrawLogo(HDC target, HINSTANCE instance) {
  HBITMAP logo = LoadBitmapA(instance, MAKEINTRESOURCEA(IDB_LOGO));
  if (logo == nullptr) return;
  BITMAP size;
  HDC source = CreateCompatibleDC(target);
  if (source != nullptr && GetObjectA(logo, sizeof size, &size) != 0) {
    HGDIOBJ previous = SelectObject(source, logo);
    BitBlt(target, kLogoLeft, kLogoTop, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
    SelectObject(source, previous);
  }
  if (source != nullptr) DeleteDC(source);
  DeleteObject(logo);
}

// The picture first, then the text over it: a long line in the top rows covers the logo.
void PaintMainWindow(HWND window) {
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window, &paint);
  DrawLogo(target, InstanceOf(window));
  const StatusLines lines = statusLog.CopyLines();
  for (int i = 0; i < kStatusLineCount; ++i) {
    const char* text = lines[i].data();
    if (text[0] == '\0') continue;
    TextOutA(target, kStatusLeft, kStatusTop + kStatusLineHeight * i, text,
             static_cast<int>(std::strlen(text)));
  }
  EndPaint(window, &paint);
}

LRESULT OnKeyDown(HWND window, WPARAM key) {
  switch (key) {
    case VK_LEFT:
      MoveMainWindow(window, -1, 0);
      break;
    case VK_UP:
      MoveMainWindow(window, 0, -1);
      break;
    case VK_RIGHT:
      MoveMainWindow(window, 1, 0);
      break;
    case VK_DOWN:
      MoveMainWindow(window, 0, 1);
      break;
    default:
      break;
  }
  return 0;
}

// The images in slot order; the list box does not sort.
void FillImageList(HWND dialog) {
  SendDlgItemMessageA(dialog, IDC_IMAGE_LIST, LB_RESETCONTENT, 0, 0);
  const FirmwareCatalogue& catalogue = ActiveCatalogue();
  for (const ImageSlot& slot : catalogue.slots) {
    if (slot.name == nullptr) continue;
    char entry[kEntryTextSize];
    FormatImageLine(slot, entry, sizeof entry);
    SendDlgItemMessageA(dialog, IDC_IMAGE_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
  }
}

// A device being written is left only when the operator says so; the update record then
// tells the session as interrupted, and the operator is told to program the device again.
// The process ends with the window.
LRESULT OnClose(HWND window) {
  if (UpdateUnderway()) {
    if (MessageBoxA(window, "An update is running. Stop it? The device will not be updated.",
                    "KORVEL", MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) != IDYES) {
      return 0;
    }
    if (updateStop != nullptr) updateStop();
    const char* told = StoppedUpdateLine();
    MessageBoxA(window, told != nullptr ? told : kUpdateInterruptedLine, "KORVEL",
                MB_ICONWARNING | MB_OK);
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace

void SetUpdateStop(void (*stop)()) {
  updateStop = stop;
}

bool RegisterMainWindowClass(HINSTANCE instance, const char* className) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_KORVEL));
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN_MENU);
  windowClass.lpszClassName = className;
  windowClass.hIconSm = nullptr;
  return RegisterClassExA(&windowClass) != 0;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      return OnClose(window);
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      PaintMainWindow(window);
      return 0;
    case WM_KEYDOWN:
      return OnKeyDown(window, wParam);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_ABOUT:
          DialogBoxParamA(InstanceOf(window), MAKEINTRESOURCEA(IDD_ABOUT_BOX), window, AboutBoxProc,
                          0);
          return 0;
        case IDM_EXIT:
          return OnClose(window);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

INT_PTR CALLBACK AboutBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      FillImageList(dialog);
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;  // the focus has been set here
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace korvel
