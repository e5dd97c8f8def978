#pragma once
// What an AppHandle reaches: the builder's core implements it, so the parts below the builder
// use the handle without linking the builder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "shell/app_handle.h"
#include "shell/emitter.h"
#include "shell/managed_state.h"
#include "shell/runtime.h"
#include "shell/window.h"

namespace noru::shell::detail {

class Desktop;

class AppContext {
 public:
  virtual ~AppContext() = default;

  virtual void exit(int code) = 0;
  virtual Status post_main(std::function<void()> task) = 0;
  virtual ManagedState& managed_state() = 0;
  virtual Runtime& app_runtime() = 0;
  virtual Emitter& events() = 0;
  virtual Clock& app_clock() = 0;
  virtual Result<std::shared_ptr<Store>> open_store(const std::filesystem::path& path) = 0;
  virtual Result<WebviewWindow> build_window(WindowOptions options) = 0;
  virtual std::optional<WebviewWindow> find_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual const ShellPaths& shell_paths() const = 0;
  virtual Desktop& desktop() = 0;
  virtual bool is_main_thread() const = 0;
};

}  // namespace noru::shell::detail
