// The simulated window placement, cursor and monitor list.

#include "win32/display.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "sim.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/display.h"
#include "win32/window_link.h"

namespace win32sim {
namespace {

// Keeps the window placements, cursor and monitor list that the Win32 display calls answer from,
// and lets tests set and inspect them. The win32sim functions and the extern "C" functions meet in
// one State, reached through with_state. SetWindowPos records each call there, failed ones
// included, and then passes successful moves and sizes on to a linked mover. Movers live in Links
// instead, because reset_display replaces State whole. Movers and the monitor enumeration callback
// run on copies taken beforehand, outside with_state.
struct ListedMonitor {
  Monitor monitor;
  std::uintptr_t id = 0;
};

// What a machine with one full-HD screen at 100 % shows: the program finds a monitor for its
// overlay wherever it runs on the simulation, unless a test says otherwise.
Monitor default_monitor() {
  return Monitor{0, 0, 1920, 1080, 1.0, u"\\\\.\\DISPLAY1", RECT{0, 0, 1920, 1080}};
}

struct State {
  // Failed calls are kept too; those on a null handle gather under the null key.
  std::map<HWND, std::vector<WindowPosCall>> calls;
  std::map<HWND, WindowPlacement> placements;
  DWORD window_pos_error = ERROR_SUCCESS;
  // While this is above zero, SetWindowPos fails with window_pos_error and counts it down.
  int window_pos_failures = 0;
  POINT cursor{0, 0};
  // Unlike the window failures this does not run out: it holds until set_cursor_pos or a reset
  // clears it.
  std::optional<DWORD> cursor_error;
  // Handles keep counting across lists, so one from an older list is never valid again.
  std::uintptr_t next_monitor = 0x10000;
  // Relies on next_monitor being declared first, since members are initialised in declaration
  // order: the default monitor gets 0x10000 and the counter moves to 0x10001.
  std::vector<ListedMonitor> monitors{ListedMonitor{default_monitor(), next_monitor++}};
  // Either empty or a valid index into monitors; the readers index with it unchecked.
  std::optional<std::size_t> primary = 0;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

// Apart from State: a test's reset of the display leaves the windows that exist linked.
struct Links {
  // Shared, so that a mover fetched for a call stays alive if its window is unlinked meanwhile.
  std::map<HWND, std::shared_ptr<const WindowMover>> movers;
};

std::shared_ptr<const WindowMover> mover_of(HWND hwnd) {
  return detail::with_sim_state<Links>([&](const Links& l) -> std::shared_ptr<const WindowMover> {
    auto it = l.movers.find(hwnd);
    return it == l.movers.end() ? nullptr : it->second;
  });
}

// Keeps a far edge from wrapping round: a left edge of 2147483000 with a width of 1920 gives
// 2147484920, which becomes 2147483647.
LONG saturate(std::int64_t v) {
  return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(),
                                                    std::numeric_limits<LONG>::max()));
}

RECT rect_of(const Monitor& m) {
  return RECT{m.x, m.y, saturate(std::int64_t{m.x} + m.width),
              saturate(std::int64_t{m.y} + m.height)};
}

// The right and bottom edges are exclusive, so a point lies in only one of two adjoining monitors:
// with widths of 1920 side by side, x = 1920 belongs to the second. The sums are made in 64 bits
// so that they cannot overflow.
bool holds(const Monitor& m, POINT pt) {
  return m.x <= pt.x && pt.x < std::int64_t{m.x} + m.width && m.y <= pt.y &&
         pt.y < std::int64_t{m.y} + m.height;
}

// The handle is the id itself, not an address, so it does not depend on where the vector keeps the
// monitor.
HMONITOR handle_of(const ListedMonitor& m) { return reinterpret_cast<HMONITOR>(m.id); }

// The pointer leads into s.monitors, so use it only inside the same with_state call.
const ListedMonitor* find(const State& s, HMONITOR handle) {
  for (const auto& m : s.monitors)
    if (handle_of(m) == handle) return &m;
  return nullptr;
}

}  // namespace

std::vector<WindowPosCall> window_pos_calls(HWND hwnd) {
  return with_state([&](const State& s) {
    auto it = s.calls.find(hwnd);
    return it == s.calls.end() ? std::vector<WindowPosCall>() : it->second;
  });
}

// Empty until a SetWindowPos on the window succeeds; even one that neither moves nor sizes creates
// the entry.
std::optional<WindowPlacement> window_placement(HWND hwnd) {
  return with_state([&](const State& s) -> std::optional<WindowPlacement> {
    auto it = s.placements.find(hwnd);
    if (it == s.placements.end()) return std::nullopt;
    return it->second;
  });
}

// Makes the next `times` calls on non-null windows fail; zero cancels failures still pending.
void fail_set_window_pos(DWORD error, int times, std::optional<std::u16string> text) {
  if (text) set_system_message(error, *text);
  with_state([&](State& s) {
    s.window_pos_error = error;
    s.window_pos_failures = times;
  });
}

void link_window(HWND hwnd, WindowMover mover) {
  auto shared = std::make_shared<const WindowMover>(std::move(mover));
  detail::with_sim_state<Links>([&](Links& l) { l.movers[hwnd] = std::move(shared); });
}

void unlink_window(HWND hwnd) {
  detail::with_sim_state<Links>([&](Links& l) { l.movers.erase(hwnd); });
}

void set_cursor_pos(LONG x, LONG y) {
  with_state([&](State& s) {
    s.cursor = POINT{x, y};
    s.cursor_error.reset();
  });
}

void fail_cursor_pos(DWORD error) {
  with_state([&](State& s) { s.cursor_error = error; });
}

void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  with_state([&](State& s) {
    s.monitors.clear();
    for (auto& m : monitors) s.monitors.push_back(ListedMonitor{std::move(m), s.next_monitor++});
    // Checked after the list is filled, against its new size: index 2 with two monitors means no
    // primary, and so does any index with an empty list.
    s.primary = primary && *primary < s.monitors.size() ? primary : std::nullopt;
  });
}

void reset_display() {
  with_state([](State& s) {
    // The counter is carried over the reset; a fresh State would hand out 0x10000 again and revive
    // an old handle.
    const auto next = s.next_monitor;
    s = State{};
    s.monitors.front().id = next;
    s.next_monitor = next + 1;
  });
}

}  // namespace win32sim

extern "C" {

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  using namespace win32sim;
  const DWORD error = with_state([&](State& s) -> DWORD {
    WindowPosCall call{hWndInsertAfter, X, Y, cx, cy, uFlags, true};
    DWORD result = ERROR_SUCCESS;
    // A null handle fails by itself and does not use up one of the failures a test asked for.
    if (hWnd == nullptr) {
      result = ERROR_INVALID_WINDOW_HANDLE;
    } else if (s.window_pos_failures > 0) {
      --s.window_pos_failures;
      result = s.window_pos_error;
    }
    call.succeeded = result == ERROR_SUCCESS;
    // Recorded before the failure return, so tests see refused calls as well, with succeeded set
    // to false.
    s.calls[hWnd].push_back(call);
    if (!call.succeeded) return result;
    WindowPlacement& p = s.placements[hWnd];
    if ((uFlags & SWP_NOMOVE) == 0) {
      p.x = X;
      p.y = Y;
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
      p.width = cx;
      p.height = cy;
    }
    // SWP_NOZORDER tells the call to ignore hWndInsertAfter, so HWND_TOPMOST beside it has no
    // effect.
    if ((uFlags & SWP_NOZORDER) == 0 && hWndInsertAfter == HWND_TOPMOST) p.topmost = true;
    if ((uFlags & SWP_SHOWWINDOW) != 0) p.shown = true;
    return ERROR_SUCCESS;
  });
  if (error != ERROR_SUCCESS) {
    win32sim::detail::set_last_error(error);
    return FALSE;
  }
  const WindowMove move{(uFlags & SWP_NOMOVE) == 0, X, Y, (uFlags & SWP_NOSIZE) == 0, cx, cy};
  if (move.is_moved || move.is_sized) {
    // Called after with_state has returned, so the mover may itself use the display functions.
    if (auto mover = mover_of(hWnd)) (*mover)(move);
  }
  return TRUE;
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  using namespace win32sim;
  const auto got = with_state([](const State& s) -> std::pair<DWORD, POINT> {
    return {s.cursor_error.value_or(ERROR_SUCCESS), s.cursor};
  });
  // A null pointer outranks the error set by a test, and on failure the caller's point stays
  // untouched.
  const DWORD error = lpPoint == nullptr ? ERROR_INVALID_PARAMETER : got.first;
  if (error != ERROR_SUCCESS) {
    detail::set_last_error(error);
    return FALSE;
  }
  *lpPoint = got.second;
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
  using namespace win32sim;
  if (hdc != nullptr || lprcClip != nullptr || lpfnEnum == nullptr) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback runs without the lock: it may ask for the monitor's details.
  const auto monitors = with_state([](const State& s) { return s.monitors; });
  for (const auto& m : monitors) {
    RECT rect = rect_of(m.monitor);
    // A callback that returns FALSE ends the enumeration, and the whole call then returns FALSE
    // without setting a last error.
    if (lpfnEnum(handle_of(m), nullptr, &rect, dwData) == FALSE) return FALSE;
  }
  return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
  using namespace win32sim;
  return with_state([&](const State& s) -> HMONITOR {
    // Where monitors overlap, the first in the list wins.
    for (const auto& m : s.monitors)
      if (holds(m.monitor, pt)) return handle_of(m);
    if (dwFlags == MONITOR_DEFAULTTOPRIMARY && s.primary) return handle_of(s.monitors[*s.primary]);
    return nullptr;
  });
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
  using namespace win32sim;
  // cbSize is how the caller says which of the two structures it passed, so it must be set before
  // the call.
  if (lpmi == nullptr ||
      (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool found = with_state([&](const State& s) {
    const ListedMonitor* m = find(s, hMonitor);
    if (m == nullptr) return false;
    lpmi->rcMonitor = rect_of(m->monitor);
    lpmi->rcWork = m->monitor.work;
    lpmi->dwFlags = s.primary && &s.monitors[*s.primary] == m ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
      auto* ex = static_cast<MONITORINFOEXW*>(lpmi);
      // Leaves room for the terminator: CCHDEVICENAME is 32, so a longer name is cut to 31 units.
      const std::size_t n = std::min<std::size_t>(m->monitor.name.size(), CCHDEVICENAME - 1);
      std::copy_n(m->monitor.name.data(), n, ex->szDevice);
      ex->szDevice[n] = 0;
    }
    return true;
  });
  if (found) return TRUE;
  detail::set_last_error(ERROR_INVALID_MONITOR_HANDLE);
  return FALSE;
}

HRESULT GetDpiForMonitor(HMONITOR hmonitor, MONITOR_DPI_TYPE dpiType, UINT* dpiX, UINT* dpiY) {
  using namespace win32sim;
  if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
  if (dpiType != MDT_EFFECTIVE_DPI) return E_INVALIDARG;
  return with_state([&](const State& s) -> HRESULT {
    const ListedMonitor* m = find(s, hmonitor);
    if (m == nullptr) return E_INVALIDARG;
    // A scale that gives no usable DPI reads as 100 %.
    const double dpi = std::round(96.0 * m->monitor.scale);
    // A scale of 1.25 gives 120. A scale of 0.001 rounds to 0 and NaN is not finite, so both read
    // as 96; the test must precede the cast, which is undefined for such values.
    const bool usable = std::isfinite(dpi) && dpi >= 1.0 && dpi <= 65535.0;
    *dpiX = *dpiY = usable ? static_cast<UINT>(dpi) : 96u;
    return S_OK;
  });
}

}  // extern "C"
