/*
 * Lets a test drive an application step by step, with its own clock, thread factory and event
 * recorder put into the builder. It holds the core weakly: once the application is gone, or before
 * one is built, the run functions return 0.
 */
#include "shell/testing/control.h"

#include "app_core.h"
#include "emit_tap.h"
#include "runtime_impl.h"

namespace noru::shell::testing {
namespace {
const OnPoison kOnPoison = OnPoison::recover();  // a record for tests: always readable
}

Control::Control(Mode mode) : mode_(mode), tap_(std::make_shared<detail::EmitTap>()) {}

Control::~Control() = default;

Result<App> Control::build() {
  Builder builder;
  return build(builder);
}

Result<App> Control::build(Builder& builder) {
  Builder::Config& config = *builder.config_;
  // Overrides a clock or thread factory the caller set on the builder; other settings stay.
  config.clock = &clock_;
  config.threads = &threads_;
  config.runtime.is_manual = mode_ == Mode::Manual;
  config.tap = tap_;
  auto app = builder.build();
  if (app) core_ = app->core_;
  return app;
}

std::vector<EmittedEvent> Control::emitted() const {
  return tap_->state.with([](detail::EmitTap::State& s) { return s.emitted; }, kOnPoison);
}

void Control::fail_next_emit(Error error) {
  tap_->state.with([&](detail::EmitTap::State& s) { s.fail_next = std::move(error); }, kOnPoison);
}

std::size_t Control::run_main_thread() {
  auto core = core_.lock();
  if (!core) return 0;
  // Only the first call queues the set-up; later ones change nothing.
  core->begin_loop();
  std::size_t ran = 0;
  // Tasks posted by a running task are run and counted too.
  while (auto task = core->next_main_task(/*wait=*/false)) {
    detail::run_main_task(*task);
    ++ran;
  }
  return ran;
}

std::size_t Control::run_runtime() {
  auto core = core_.lock();
  return core ? core->runtime.impl().run_ready() : 0;
}

std::size_t Control::run_until_idle() {
  std::size_t total = 0;
  for (;;) {
    // Either side can create work for the other, so both repeat until a round runs nothing: rounds
    // of 3, 1 and 0 return 4. Work that keeps re-posting itself would never let this return.
    const std::size_t ran = run_main_thread() + run_runtime();
    if (ran == 0) return total;
    total += ran;
  }
}

std::optional<int> Control::exit_code() const {
  auto core = core_.lock();
  return core ? core->exit_code() : std::nullopt;
}

std::size_t Control::run_pending_saves() {
  auto core = core_.lock();
  return core ? core->stores.save_changed() : 0;
}

std::size_t Control::store_writes(const Store& store) const {
  return store.disk_.with([](const Store::Disk& disk) { return disk.writes; }, kOnPoison);
}

void Control::set_app_data_dir(Result<std::filesystem::path> dir) {
  if (auto core = core_.lock()) core->stores.set_app_data_dir(std::move(dir));
}

Result<std::shared_ptr<Store>> Control::open_store_from_bytes(const std::filesystem::path& path,
                                                              std::string_view bytes) {
  auto core = core_.lock();
  if (!core) return fail(ErrorKind::Unavailable, "no application was built");
  return core->stores.open_from_bytes(path, bytes);
}

}  // namespace noru::shell::testing
