// One synchronous command call through the dispatcher: find the runner, decode the arguments,
// run a handler that does nothing, write the answer and reply. Two rows: the three texts of
// update_post_process_prompt, and a five-argument row (text, bool, u32, optional text,
// enumeration). Each against a runner written by hand for the same keys, doing what a reader
// would do without the typed layer (nlohmann lookups and `get<>`, the same type and range
// checks, the same reply), registered on the same dispatcher and fed the same call.
//
//   dispatch_bench [--benchmark_*]   (the ratios follow the table; goal <= 1.5x)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "commands/dispatcher.h"
#include "settings/enums.h"
#include "shell/testing/control.h"

namespace {

using noru::Arg;
using noru::CallAnswer;
using noru::CommandCall;
using noru::CommandDispatcher;
using noru::CommandRunner;
using noru::ReadVariantName;
using noru::ShortcutActivation;
using noru::Status;
using noru::shell::AppHandle;

// Each inner pair starts with a string, so nlohmann builds an object and not an array. One call
// adds 20 + 8 + 400 = 428 to g_seen.
const nlohmann::json kPromptArgs = {
    {"id", "prompt_1733000000000"}, {"name", "Clean up"}, {"prompt", std::string(400, 'p')}};
// The literal 30 is an int, so nlohmann stores it as a signed number, which decides the range test
// it meets in hand_written_five.
const nlohmann::json kFiveArgs = {{"text", "hello world"},
                                  {"enabled", true},
                                  {"secs", 30},
                                  {"path", "/usr/local/bin/post"},
                                  {"activation", "hold_or_toggle"}};

// What the handlers saw, so the optimiser keeps them and the check can read it.
std::size_t g_seen = 0;

Status prompt_handler(const AppHandle&, std::string_view id, std::string name, std::string prompt) {
  g_seen += id.size() + name.size() + prompt.size();
  return {};
}

// Every argument goes into the sum, so a value that is dropped or decoded differently usually
// shifts g_seen. For kFiveArgs that is 11 + 1 + 30 + 19 = 61, plus the number of the activation
// enumerator.
Status five_handler(const AppHandle&, std::string text, bool enabled, std::uint32_t secs,
                    std::optional<std::string> path, ShortcutActivation activation) {
  g_seen += text.size() + enabled + secs + (path ? path->size() : 0) +
            static_cast<std::size_t>(activation);
  return {};
}

// ---- The hand-written side ----

std::string invalid(std::string_view key, std::string_view command, std::string_view inner) {
  // With key secs, command five_arguments and inner "expected u32" this gives "invalid args `secs`
  // for command `five_arguments`: expected u32".
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

// The member under `key`, or the failure text.
const nlohmann::json* member(const CommandCall& call, std::string_view key, std::string* error) {
  // The pointer returned below points into call.body, so it holds only while the call lives and
  // its body is unchanged. `error` is written only on the paths that return null.
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (args == nullptr) {
    *error = invalid(key, call.name,
                     fmt::format("command {} expected a value for key {} but the IPC call used a "
                                 "bytes payload",
                                 call.name, key));
    return nullptr;
  }
  // On JSON that is not an object, find gives end(), so such a body is reported as a missing key.
  // A key that is present with a null value counts as found; its type is left to the caller to
  // check.
  auto it = args->find(key);
  if (it == args->end()) {
    *error =
        invalid(key, call.name, fmt::format("command {} missing required key {}", call.name, key));
    return nullptr;
  }
  return &*it;
}

std::optional<std::string> text_at(const CommandCall& call, std::string_view key,
                                   std::string* error) {
  const nlohmann::json* value = member(call, key, error);
  if (value == nullptr) return std::nullopt;
  // The type is tested first because get<std::string>() throws on any other type; this way a wrong
  // type, null included, becomes an error reply.
  if (!value->is_string()) {
    *error = invalid(key, call.name, "invalid type, expected a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

CommandRunner hand_written_prompt() {
  CommandRunner runner;
  // The keys are read in the handler's order and the first failure replies and returns, so a call
  // is answered once and `error` holds one message at most.
  runner.run = [](CommandCall call) {
    std::string error;
    auto id = text_at(call, "id", &error);
    if (!id) return call.reply.err(nlohmann::json(error));
    auto name = text_at(call, "name", &error);
    if (!name) return call.reply.err(nlohmann::json(error));
    auto prompt = text_at(call, "prompt", &error);
    if (!prompt) return call.reply.err(nlohmann::json(error));
    // The handler takes the id as a view, so the local string behind it has to last until the
    // handler returns. The other two are moved in, which spares a second copy of the 400-character
    // prompt.
    Status done = prompt_handler(call.app, *id, std::move(*name), std::move(*prompt));
    if (!done) return call.reply.err(nlohmann::json(done.error().message));
    // The answer is JSON text already written out, the same string that check compares both sides
    // with.
    call.reply.answer(std::string("null"));
  };
  return runner;
}

CommandRunner hand_written_five() {
  CommandRunner runner;
  runner.run = [](CommandCall call) {
    std::string error;
    auto text = text_at(call, "text", &error);
    if (!text) return call.reply.err(nlohmann::json(error));
    const nlohmann::json* enabled = member(call, "enabled", &error);
    if (enabled == nullptr) return call.reply.err(nlohmann::json(error));
    // There is no coercion: a 1 or the string "true" is refused.
    if (!enabled->is_boolean())
      return call.reply.err(nlohmann::json(invalid("enabled", call.name, "expected a boolean")));
    const nlohmann::json* secs = member(call, "secs", &error);
    if (secs == nullptr) return call.reply.err(nlohmann::json(error));
    // is_number_integer holds for signed and unsigned storage but not for floats, so 30.0 is
    // refused. Each storage kind gets the one test it needs: an unsigned 4294967296 is over the
    // limit and a signed -1 is below zero, while the 30 of kFiveArgs passes through the signed
    // branch.
    if (!secs->is_number_integer() ||
        (secs->is_number_unsigned()
             ? secs->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
             : secs->get<std::int64_t>() < 0))
      return call.reply.err(nlohmann::json(invalid("secs", call.name, "expected u32")));
    std::optional<std::string> path;
    // The std::get cannot throw here, since member has already returned an error for a body that
    // is not JSON. contains has to come before the const operator[], which requires the key to
    // exist. A missing path and a null one both leave the optional empty.
    if (const auto& args = std::get<nlohmann::json>(call.body); args.contains("path")) {
      const nlohmann::json& value = args["path"];
      if (!value.is_null()) {
        if (!value.is_string())
          return call.reply.err(nlohmann::json(invalid("path", call.name, "expected a string")));
        path = value.get<std::string>();
      }
    }
    auto activation_name = text_at(call, "activation", &error);
    if (!activation_name) return call.reply.err(nlohmann::json(error));
    std::optional<ShortcutActivation> activation =
        noru::from_text<ShortcutActivation>(*activation_name);
    if (!activation)
      return call.reply.err(nlohmann::json(invalid("activation", call.name, "unknown variant")));
    // `enabled` and `secs` still point into call.body, which nothing has moved from. The range
    // test above is what lets the value be narrowed to 32 bits.
    Status done = five_handler(call.app, std::move(*text), enabled->get<bool>(),
                               static_cast<std::uint32_t>(secs->get<std::uint64_t>()),
                               std::move(path), *activation);
    if (!done) return call.reply.err(nlohmann::json(done.error().message));
    call.reply.answer(std::string("null"));
  };
  return runner;
}

// ---- The bench ----

struct Fixture {
  noru::shell::testing::Control control;
  // Built from `control`, which therefore has to be declared first.
  noru::shell::App app = control.build().value();
  CommandDispatcher dispatcher;

  // Both sides are registered on one dispatcher, so the lookup by name is part of both times.
  Fixture() {
    dispatcher.register_command(
        "update_post_process_prompt",
        noru::sync_command(&prompt_handler, Arg<std::string>{"id"}, Arg<std::string>{"name"},
                           Arg<std::string>{"prompt"}));
    dispatcher.register_command("update_post_process_prompt_by_hand", hand_written_prompt());
    dispatcher.register_command(
        "five_arguments",
        noru::sync_command(
            &five_handler, Arg<std::string>{"text"}, Arg<bool>{"enabled"},
            Arg<std::uint32_t>{"secs"}, Arg<std::optional<std::string>>{"path"},
            Arg<ShortcutActivation, ReadVariantName<ShortcutActivation>>{"activation"}));
    dispatcher.register_command("five_arguments_by_hand", hand_written_five());
  }

  // One call as the shell hands it over; the answer lands in `answer`.
  bool call(const char* name, const nlohmann::json& args, CallAnswer* answer) {
    // The arguments are copied into the call on every dispatch, a cost both sides share and which
    // pulls their ratio towards 1. The reply writes through the raw `answer` pointer, so the
    // caller's object must outlive the channel.
    return dispatcher.dispatch(
        {name, args, noru::shell::ReplyChannel([answer](CallAnswer a) { *answer = std::move(a); }),
         app.handle(), "main"});
  }
};

void dispatch_loop(benchmark::State& state, Fixture& f, const char* name,
                   const nlohmann::json& args) {
  CallAnswer answer;
  for (auto _ : state) {
    // The returned flag is not looked at, because check has already shown that the name is
    // registered.
    f.call(name, args, &answer);
    benchmark::DoNotOptimize(answer);
  }
}

// Both sides must answer null and hand the handler the same values before any time counts.
void check(Fixture& f, const char* ours, const char* theirs, const nlohmann::json& args) {
  CallAnswer a, b;
  g_seen = 0;
  const bool known = f.call(ours, args, &a);
  // Saved before the reset below, as both handlers add to the same counter.
  const std::size_t seen_ours = g_seen;
  g_seen = 0;
  const bool known_theirs = f.call(theirs, args, &b);
  // Comparing the answers alone would let two identical errors pass, hence the test against null.
  // A zero sum means that no handler ran. The answers are read straight after the calls, which
  // works because these commands reply before dispatch returns.
  if (!known || !known_theirs || a != CallAnswer(std::string("null")) || a != b ||
      seen_ours != g_seen || seen_ours == 0) {
    std::fprintf(stderr, "dispatch_bench: %s and %s disagree\n", ours, theirs);
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark lambdas hold this by reference, so it has to live until run_interleaved is done.
  Fixture f;
  check(f, "update_post_process_prompt", "update_post_process_prompt_by_hand", kPromptArgs);
  check(f, "five_arguments", "five_arguments_by_hand", kFiveArgs);
  benchmark::RegisterBenchmark("dispatch/update_post_process_prompt", [&](benchmark::State& s) {
    dispatch_loop(s, f, "update_post_process_prompt", kPromptArgs);
  });
  benchmark::RegisterBenchmark(
      "dispatch/update_post_process_prompt_by_hand", [&](benchmark::State& s) {
        dispatch_loop(s, f, "update_post_process_prompt_by_hand", kPromptArgs);
      });
  benchmark::RegisterBenchmark("dispatch/five_arguments", [&](benchmark::State& s) {
    dispatch_loop(s, f, "five_arguments", kFiveArgs);
  });
  benchmark::RegisterBenchmark("dispatch/five_arguments_by_hand", [&](benchmark::State& s) {
    dispatch_loop(s, f, "five_arguments_by_hand", kFiveArgs);
  });
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  // The names have to match the registered ones exactly. They carry no /real_time suffix because
  // these benchmarks do not ask for UseRealTime.
  reporter.cost("update_post_process_prompt / by hand", {"dispatch/update_post_process_prompt"},
                {"dispatch/update_post_process_prompt_by_hand"}, "goal <= 1.5x");
  reporter.cost("five arguments / by hand", {"dispatch/five_arguments"},
                {"dispatch/five_arguments_by_hand"}, "goal <= 1.5x");
  // The goal is only a label given to the reporter, so a ratio above it does not change this exit
  // code; a disagreement in check ends the program with 2.
  return 0;
}
