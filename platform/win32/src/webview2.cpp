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

// A planned QueryInterface fault, or nullopt to go on with the lookup.
std::optional<HRESULT> faulted_query(void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (auto fault = take_fault(WebView2Call::QueryInterface)) return fault->error;
  return std::nullopt;
}

class Settings final : public ICoreWebView2Settings3 {
 public:
  explicit Settings(Graph& graph) : counted_(graph, 0) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (auto hr = faulted_query(ppvObject)) return *hr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICoreWebView2Settings3))
      return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<ICoreWebView2Settings3*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return counted_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return counted_.release(); }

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
  Counted counted_;
  std::atomic<bool> accelerators_{true};
};

class WebView final : public ICoreWebView2 {
 public:
  WebView(Graph& graph, Settings& settings) : counted_(graph, 0), settings_(settings) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (auto hr = faulted_query(ppvObject)) return *hr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<ICoreWebView2*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return counted_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return counted_.release(); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (settings == nullptr) return E_POINTER;
    *settings = nullptr;
    if (auto fault = take_fault(WebView2Call::GetSettings)) return fault->error;
    settings_.AddRef();
    *settings = &settings_;
    return S_OK;
  }

  Settings& settings() const { return settings_; }

 private:
  Counted counted_;
  Settings& settings_;
};

class Controller final : public ICoreWebView2Controller {
 public:
  Controller(Graph& graph, WebView& web_view) : counted_(graph, 1), web_view_(web_view) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (auto hr = faulted_query(ppvObject)) return *hr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<ICoreWebView2Controller*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return counted_.add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return counted_.release(); }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    if (coreWebView2 == nullptr) return E_POINTER;
    *coreWebView2 = nullptr;
    if (auto fault = take_fault(WebView2Call::GetCoreWebView2)) return fault->error;
    web_view_.AddRef();
    *coreWebView2 = &web_view_;
    return S_OK;
  }

  WebView& web_view() const { return web_view_; }

 private:
  Counted counted_;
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
