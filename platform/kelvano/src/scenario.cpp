/*
 * Keeps one process-wide JSON scenario, read when the library loads and again on request. Engine
 * code looks up members with scenario_get or steps through a list with scenario_next, and reports
 * each call through record_call, which writes a line and then plays the matching actions. The
 * document, the counters and the record file share one mutex. Pointers handed out lead into the
 * document itself, so a reload makes them invalid. A scenario that cannot be used ends the process
 * with a message.
 */
#include "scenario.h"

#ifdef KELVANO_SCRIPTED

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "engine.h"
#include "kelvano_testing.h"

namespace kelvano_impl {
namespace {

struct Scenario {
  std::mutex mu;
  Json doc = Json::object();
  int record_fd = -1;
  // Holds the scenario_next counters and the per-call totals; the "call:" prefix on the latter
  // keeps the two apart.
  std::map<std::string, std::int64_t> counts;
};

// Built on first use, so it is ready even when the load runs during static initialization.
Scenario& scenario() {
  static Scenario s;
  return s;
}

// One write may take only part of the line, hence the loop. If a write fails, the rest of the line
// is dropped silently.
void write_all(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "kelvano scenario: %s\n", why.c_str());
  std::abort();
}

// Must run without the scenario mutex: a log callback may call the engine again, and record_call
// would then lock the same mutex twice. Within one action the order is fixed as log, print, sleep,
// crash, whatever the order in the JSON.
void run_actions(const char* name, std::int64_t nth, const Json& actions) {
  for (const auto& a : actions) {
    if (a.value("call", "") != name) continue;
    // Calls count from 1, and an action without "nth" runs on every call of that name.
    if (a.contains("nth") && a["nth"].get<std::int64_t>() != nth) continue;
    if (a.contains("log")) {
      for (const auto& entry : a["log"]) {
        const auto level = entry.value("level", 1u);
        // A missing text is delivered as an empty string, while a JSON null reaches the callback
        // as a null pointer.
        const auto text =
            entry.contains("text") ? scenario_text(entry["text"]) : std::optional<std::string>("");
        auto deliver = [level, text] { emit_log(level, text ? text->c_str() : nullptr); };
        if (entry.value("thread", false)) {
          std::thread t(deliver);
          // Joined at once, so the message comes from another thread but still in its scripted
          // order.
          t.join();
        } else {
          deliver();
        }
      }
    }
    if (a.contains("print")) {
      const auto text = scenario_text(a["print"]);
      if (text) std::fputs(text->c_str(), stdout);
      // Flushed now, because a crash scripted in the same action would lose buffered output.
      std::fflush(stdout);
    }
    if (a.contains("sleep_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(a["sleep_ms"].get<std::int64_t>()));
    if (a.contains("crash")) {
      const auto& c = a["crash"];
      if (c.is_string() && c.get<std::string>() == "abort") std::abort();
      if (c.is_object() && c.contains("exit")) ::_exit(c["exit"].get<int>());
      give_up("unknown crash in an action");
    }
  }
}

}  // namespace

void load_file();

// JSON type errors are thrown as exceptions; they are turned into a message here because nothing
// could catch them while the library is loading.
void scenario_load() {
  try {
    load_file();
  } catch (const std::exception& e) {
    give_up(e.what());
  }
}

// Old state is cleared before the path is looked at, so a reload without a path leaves an empty
// scenario, no record file and counters at zero.
void load_file() {
  auto& s = scenario();
  std::lock_guard lock(s.mu);
  s.doc = Json::object();
  s.counts.clear();
  if (s.record_fd >= 0) ::close(s.record_fd);
  s.record_fd = -1;
  const char* path = std::getenv("KELVANO_TEST_SCENARIO");
  if (path == nullptr || *path == '\0') return;
  std::ifstream in(path);
  if (!in) give_up(std::string("cannot read ") + path);
  // With exceptions off, bad JSON comes back as a discarded value, which the next test catches.
  s.doc = Json::parse(in, nullptr, false);
  if (s.doc.is_discarded() || !s.doc.is_object())
    give_up(std::string("not a JSON object: ") + path);
  if (s.doc.contains("record")) {
    const auto record = s.doc["record"].get<std::string>();
    s.record_fd = ::open(record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (s.record_fd < 0) give_up("cannot open the record file " + record);
  }
}

const Json* scenario_get(const char* key) {
  auto& s = scenario();
  std::lock_guard lock(s.mu);
  auto it = s.doc.find(key);
  return it == s.doc.end() ? nullptr : &*it;
}

// With three entries, successive calls get entries 0, 1, 2, 2 and so on. A missing or empty list
// does not advance the counter.
const Json* scenario_next(const char* key, const char* counter) {
  auto& s = scenario();
  std::lock_guard lock(s.mu);
  auto it = s.doc.find(key);
  if (it == s.doc.end() || !it->is_array() || it->empty()) return nullptr;
  const auto i = s.counts[counter]++;
  return &(*it)[std::min<std::size_t>(static_cast<std::size_t>(i), it->size() - 1)];
}

void record_call(const char* name, Json fields) {
  auto& s = scenario();
  std::int64_t nth = 0;
  Json actions;
  {
    std::lock_guard lock(s.mu);
    // The line is written before the actions run, so a call scripted to crash is still on record.
    nth = ++s.counts[std::string("call:") + name];
    if (s.record_fd >= 0) {
      Json line = Json::object();
      line["call"] = name;
      for (auto& [k, v] : fields.items()) line[k] = v;
      // Invalid UTF-8 is replaced rather than thrown on, as this runs outside the try block below.
      write_all(s.record_fd, line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    }
    // Copied under the lock, so the actions can run after it is released, even if the scenario is
    // reloaded meanwhile.
    if (s.doc.contains("actions")) actions = s.doc["actions"];
  }
  try {
    if (actions.is_array()) run_actions(name, nth, actions);
  } catch (const std::exception& e) {
    give_up(e.what());
  }
}

std::optional<std::string> scenario_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  // The hex form can carry bytes that are not valid UTF-8: "c328" gives the two bytes C3 and 28.
  if (v.is_object() && v.contains("hex")) {
    const auto hex = v["hex"].get<std::string>();
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
  }
  give_up("a text must be a string, null or {\"hex\": ...}: " + v.dump());
}

// JSON numbers cannot express NaN or infinity, so these are spelled as strings.
float scenario_float(const Json& v) {
  if (v.is_number()) return v.get<float>();
  if (v.is_string()) {
    const auto t = v.get<std::string>();
    if (t == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (t == "inf") return std::numeric_limits<float>::infinity();
    if (t == "-inf") return -std::numeric_limits<float>::infinity();
  }
  give_up("a float must be a number, \"nan\", \"inf\" or \"-inf\": " + v.dump());
}

namespace {
// The scenario is read when the library is loaded, before any call.
[[maybe_unused]] const bool kLoaded = (scenario_load(), true);
}  // namespace

}  // namespace kelvano_impl

// Returns 0 whenever it returns, since a failed load ends the process. No pointer from
// scenario_get or scenario_next may be in use across this call.
extern "C" int32_t kelvano_testing_reload_scenario(void) {
  kelvano_impl::scenario_load();
  return 0;
}

#endif
