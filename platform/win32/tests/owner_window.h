#pragma once
// A clipboard owner for the tests: a message-only window on a thread of its own, taking its
// messages until it goes. It records the clipboard messages it gets and renders its text on
// request, as an application that offers its copy by delayed rendering does.

#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/clipboard.h"
#include "win32/libloader.h"
#include "win32/messages.h"
#include "win32/testing/messages.h"

namespace win32sim_test {

inline constexpr UINT kOfferDelayedText = WM_APP + 1;  // take the clipboard, text delayed
inline constexpr UINT kDestroy = WM_APP + 2;           // destroy the window and quit

class OwnerWindow {
 public:
  explicit OwnerWindow(std::u16string text) : text_(std::move(text)) {
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = &OwnerWindow::proc;
      cls.lpszClassName = u"OwnerWindowTest";
      RegisterClassW(&cls);  // already there for every window after the first
      HWND hwnd = CreateWindowExW(0, u"OwnerWindowTest", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      made.set_value(hwnd);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    hwnd_ = ready.get();
  }
  ~OwnerWindow() {
    destroy();
    thread_.join();
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  void offer_delayed_text() { win32sim::send_message(hwnd_, kOfferDelayedText, 0, 0); }
  void destroy() { win32sim::send_message(hwnd_, kDestroy, 0, 0); }
  // The clipboard messages so far, in order.
  std::vector<UINT> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<OwnerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
      case WM_RENDERFORMAT:
      case WM_RENDERALLFORMATS:
      case WM_DESTROYCLIPBOARD: {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back(msg);
      } break;
      default: break;
    }
    if (msg == WM_RENDERFORMAT && wParam == CF_UNICODETEXT) self->render();
    if (msg == WM_RENDERALLFORMATS && OpenClipboard(hwnd)) {
      if (GetClipboardOwner() == hwnd) self->render();
      CloseClipboard();
    }
    if (msg == kOfferDelayedText && OpenClipboard(hwnd)) {
      EmptyClipboard();
      SetClipboardData(CF_UNICODETEXT, nullptr);
      CloseClipboard();
    }
    if (msg == kDestroy) {
      DestroyWindow(hwnd);
      PostQuitMessage(0);
    }
    return 0;
  }

  void render() {
    const SIZE_T size = (text_.size() + 1) * sizeof(char16_t);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(h), text_.c_str(), size);
    GlobalUnlock(h);
    if (SetClipboardData(CF_UNICODETEXT, h) == nullptr) GlobalFree(h);
  }

  std::u16string text_;
  std::mutex mutex_;
  std::vector<UINT> seen_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

}  // namespace win32sim_test
