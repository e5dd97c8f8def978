// The simulated WebView2 objects: a controller, its web view and their settings, counted
// together, with a failure a test can plan for each call.

#include "win32/webview2.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "sim.h"
#include "win32/testing/webview2.h"

namespace win32sim {
namespace {

struct Fault {
  HRESULT error = S_OK;  // S_OK: succeed with a null object
};

struct State {
  std::array<std::optional<Fault>, 4> next;
  long live = 0;  // references on all objects
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

std::optional<Fault> take_fault(WebView2Call call) {
  return with_state([&](State& s) {
    return std::exchange(s.next[static_cast<std::size_t>(call)], std::nullopt);
  });
}

void count_references(long delta) {
  with_state([&](State& s) { s.live += delta; });
}

class Graph;

// What each object shares: its own count, and the graph that lives while any count is held.
class Counted {
 public:
  explicit Counted(Graph& graph, ULONG refs) : graph_(graph), refs_(refs) {}
  ULONG add_ref();
  ULONG release();

 private:
  Graph& graph_;
  std::atomic<ULONG> refs_;
};

// The IUnknown of every object: its own count, and besides IUnknown only `Extra` (if any).
template <class Interface, const IID* Extra = nullptr>
class Unknown : public Interface {
 public:
  Unknown(Graph& graph, ULONG refs) : counted_(graph, refs) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (auto fault = take_fault(WebView2Call::QueryInterface)) return fault->error;
    if (!IsEqualIID(riid, IID_IUnknown) && (Extra == nullptr || !IsEqualIID(riid, *Extra)))
      return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return counted_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return counted_.release(); }

 private:
  Counted counted_;
};

// A getter's answer: the planned fault, or `object` with a reference for the caller.
template <class T, class Object>
HRESULT hand_out(WebView2Call call, Object& object, T** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (auto fault = take_fault(call)) return fault->error;
  object.AddRef();
  *out = &object;
  return S_OK;
}

class Settings final : public Unknown<ICoreWebView2Settings3, &IID_ICoreWebView2Settings3> {
 public:
  explicit Settings(Graph& graph) : Unknown(graph, 0) {}

  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) override {
    if (auto fault = take_fault(WebView2Call::PutAreBrowserAcceleratorKeysEnabled))
      return fault->error;
    accelerators_ = enabled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) override {
    if (enabled == nullptr) return E_POINTER;
    *enabled = accelerators_ ? TRUE : FALSE;
    return S_OK;
  }

  bool accelerators() const { return accelerators_; }

 private:
  std::atomic<bool> accelerators_{true};
};

class WebView final : public Unknown<ICoreWebView2> {
 public:
  WebView(Graph& graph, Settings& settings) : Unknown(graph, 0), settings_(settings) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    return hand_out<ICoreWebView2Settings>(WebView2Call::GetSettings, settings_, settings);
  }

  Settings& settings() const { return settings_; }

 private:
  Settings& settings_;
};

class Controller final : public Unknown<ICoreWebView2Controller> {
 public:
  Controller(Graph& graph, WebView& web_view) : Unknown(graph, 1), web_view_(web_view) {}

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    return hand_out<ICoreWebView2>(WebView2Call::GetCoreWebView2, web_view_, coreWebView2);
  }

  WebView& web_view() const { return web_view_; }

 private:
  WebView& web_view_;
};

// The three objects of one web view, freed with the last reference to any of them.
class Graph {
 public:
  Graph() { count_references(1); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  void add() {
    total_.fetch_add(1);
    count_references(1);
  }
  void remove() {
    count_references(-1);
    if (total_.fetch_sub(1) == 1) delete this;
  }

  Settings settings{*this};
  WebView web_view{*this, settings};
  Controller controller{*this, web_view};

 private:
  std::atomic<long> total_{1};  // the controller's first reference
};

ULONG Counted::add_ref() {
  graph_.add();
  return refs_.fetch_add(1) + 1;
}

ULONG Counted::release() {
  ULONG left = refs_.fetch_sub(1) - 1;
  graph_.remove();  // may free this object: nothing of it is touched after
  return left;
}

}  // namespace

void fail_next_webview2_call(WebView2Call call, HRESULT error) {
  with_state([&](State& s) { s.next[static_cast<std::size_t>(call)] = Fault{error}; });
}

void null_next_webview2_call(WebView2Call call) {
  with_state([&](State& s) { s.next[static_cast<std::size_t>(call)] = Fault{S_OK}; });
}

bool browser_accelerator_keys_enabled(ICoreWebView2Controller* controller) {
  // Straight to the objects, past any planned fault: this is the test looking, not the product.
  return static_cast<Controller*>(controller)->web_view().settings().accelerators();
}

long webview2_live_references() {
  return with_state([](const State& s) { return s.live; });
}

void reset_webview2() {
  with_state([](State& s) { s.next = {}; });
}

}  // namespace win32sim

HRESULT CreateCoreWebView2Controller(ICoreWebView2Controller** out) {
  if (out == nullptr) return E_POINTER;
  *out = &(new win32sim::Graph)->controller;
  return S_OK;
}
