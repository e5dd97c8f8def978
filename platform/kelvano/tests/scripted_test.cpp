// The test build's controls: a scenario scripts the engine, a record keeps every call.

#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_support.h"
#include "kelvano_scenario.h"

namespace kelvano_test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Each test calls script() to put a scenario in force, drives the C API, and may then read back
// with calls() what the engine recorded. The scenario is named by an environment variable, which
// outlives a test, so TearDown withdraws it before the next one.
class KelvanoScripted : public ::testing::Test {
 protected:
  void TearDown() override { kelvano_scenario::withdraw(); }

  // Starts the engine under `scenario`, with the record file added.
  void script(json scenario) {
    // A fatal failure in here ends only script(); the calling test carries on after it.
    ASSERT_EQ(kelvano_scenario::put_in_force(std::move(scenario), dir_.path() / "scenario.json",
                                             record_path()),
              0);
    kelvano_backend_init_params p;
    kelvano_backend_init_params_init(&p);
    // This call goes into the record too, ahead of anything the test does, so a test that looks
    // for its own kelvano_init_backends_ex must skip this one.
    ASSERT_EQ(kelvano_init_backends_ex(&p), KELVANO_OK);
  }

  std::string record_path() const { return (dir_.path() / "calls.jsonl").string(); }

  std::vector<json> calls(const std::string& name) const {
    return kelvano_scenario::recorded_calls(record_path(), name);
  }

  // Writes the file anew on each call, under the same name in the test's directory.
  std::string model_path() {
    return write_model(dir_, "m.gguf",
                       noru::gguf::speech_model("M", "whisper", {"en", "de"}, true));
  }

  TempDir dir_;
};

// Passes distinct values through each parameter block and checks that they reach the record.
// Constants are recorded as numbers, the device handle as its index, and null pointers as JSON
// null.
TEST_F(KelvanoScripted, RecordsCallsWithTheirParameters) {
  // An empty scenario changes no result, but put_in_force still adds the record path to it.
  script(json::object());
  kelvano_backend_init_params bp;
  kelvano_backend_init_params_init(&bp);
  bp.allowed_backends = KELVANO_BACKEND_BIT_CPU;
  ASSERT_EQ(kelvano_init_backends_ex(&bp), KELVANO_OK);

  kelvano_model_load_params lp;
  kelvano_model_load_params_init(&lp);
  lp.backend = KELVANO_BACKEND_CPU;
  lp.device = kelvano_device_get(0);
  kelvano_model* raw = nullptr;
  ASSERT_EQ(kelvano_model_load_file(model_path().c_str(), &lp, &raw), KELVANO_OK);
  Model model(raw);
  auto session = open_session(model.get());

  kelvano_whisper_run_ext ext;
  kelvano_whisper_run_ext_init(&ext);
  ext.temperature = 0.5f;
  const char* vocabulary[] = {"Noru", "kelvin"};
  kelvano_run_params rp;
  kelvano_run_params_init(&rp);
  rp.language = "de";
  rp.vocabulary = vocabulary;
  rp.n_vocabulary = 2;
  // The extension is passed by its header, and the record must still name its type and show the
  // fields behind it.
  rp.ext = &ext.header;
  ASSERT_EQ(kelvano_run(session.get(), nullptr, 0, &rp), KELVANO_OK);

  // back() is the call made by this test; the first entry comes from script(), which used default
  // parameters.
  EXPECT_EQ(calls("kelvano_init_backends_ex").back()["allowed_backends"], 1);
  const auto load = calls("kelvano_model_load_file").at(0);
  EXPECT_EQ(load["backend"], 1);
  EXPECT_EQ(load["device"], 0);
  EXPECT_EQ(load["flags"], 0);
  const auto run = calls("kelvano_run").at(0);
  EXPECT_EQ(run["n_samples"], 0);
  EXPECT_EQ(run["params"]["language"], "de");
  EXPECT_EQ(run["params"]["target_language"], nullptr);
  EXPECT_EQ(run["params"]["vocabulary"], json({"Noru", "kelvin"}));
  EXPECT_EQ(run["params"]["ext"]["type"], "whisper");
  // 0.5 is exact in binary, so the float survives the trip through JSON and compares equal without
  // a tolerance.
  EXPECT_EQ(run["params"]["ext"]["temperature"], 0.5);
  EXPECT_EQ(run["params"]["ext"]["seed"], 0);
}

// Replaces the device list and checks each way a device can misbehave: the one at index 2 has a
// handle but fails to describe itself, and the one at index 3 is counted yet has no handle. The
// load table is keyed by path, with "*" for paths that have no entry of their own.
TEST_F(KelvanoScripted, DevicesAndLoadStatuses) {
  script({{"devices",
           {{{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}},
            {{"name", "Radeon"},
             {"kind", "Vulkan"},
             {"device_id", "0000:03:00.0"},
             {"type", 1},
             {"memory_total", 8589934592}},
            {{"name", "iGPU"}, {"kind", "Vulkan"}, {"type", 2}, {"info_status", 5}},
            {{"name", "NPU"}, {"kind", "Accel"}, {"type", 3}, {"get_null", true}}}},
          {"load", {{"*", 0}, {"/models/gone.gguf", 3}}},
          {"model", {{"device", 1}}}});
  ASSERT_EQ(kelvano_device_count(), 4);
  EXPECT_EQ(kelvano_device_get(3), nullptr);
  kelvano_device_info info;
  kelvano_device_info_init(&info);
  EXPECT_EQ(kelvano_device_get_info(kelvano_device_get(2), &info), 5);
  ASSERT_EQ(kelvano_device_get_info(kelvano_device_get(1), &info), KELVANO_OK);
  EXPECT_STREQ(info.device_id, "0000:03:00.0");
  // 8589934592 is 2 to the power 33, so the value would be lost if it passed through 32 bits
  // anywhere.
  EXPECT_EQ(info.memory_total, 8589934592u);

  Model model;
  EXPECT_EQ(load("/models/gone.gguf", model), KELVANO_ERR_FILE_NOT_FOUND);
  ASSERT_EQ(load(model_path(), model), KELVANO_OK);
  // The scenario ties the model to device 1, so it reports that device's kind instead of the CPU.
  EXPECT_STREQ(kelvano_model_backend(model.get()), "Vulkan");
  EXPECT_EQ(kelvano_model_device(model.get()), kelvano_device_get(1));
}

TEST_F(KelvanoScripted, BackEndFailuresByModeAndNoDevices) {
  // Failures are scripted by the way of starting: only "default" fails with 8, so the
  // kelvano_init_backends_ex call inside script() still succeeds.
  script({{"init_backends", {{"default", 8}}}, {"devices", json::array()}, {"load", {{"*", 8}}}});
  EXPECT_EQ(kelvano_init_backends_default(), KELVANO_ERR_BACKEND);
  EXPECT_EQ(kelvano_device_count(), 0);
  Model model;
  // The file itself is valid; the "*" entry alone makes the load fail.
  EXPECT_EQ(load(model_path(), model), KELVANO_ERR_BACKEND);
  // Names are matched whole, so the kelvano_init_backends_ex call made by script() is not counted
  // here.
  EXPECT_EQ(calls("kelvano_init_backends_default").size(), 1u);
}

TEST_F(KelvanoScripted, ModelDescriptionAndRunResults) {
  // Scripts answers that a caller must be able to withstand: null strings, a null inside a list,
  // and kinds outside the usual range. JSON has no NaN or infinity, so those are written as the
  // strings "nan" and "inf" and come back as floats. The entries of "runs" are used one per call,
  // in order.
  script({{"model",
           {{"device", "info_fails"},
            {"backend", nullptr},
            {"arch", "fancy"},
            {"variant", nullptr},
            {"supports", {{"0", true}, {"7", true}}},
            {"capabilities",
             {{"languages", nullptr},
              {"max_timestamp_kind", 7},
              {"translate_target_languages", {"en", nullptr}}}}}},
          {"runs",
           {{{"status", 8}},
            {{"result",
              {{"text", "scripted"},
               {"language", nullptr},
               {"timestamp_kind", 9},
               {"tokens", {{{"id", 5}, {"p", "nan"}, {"text", nullptr}}}},
               {"timings", {{"encode_ms", "inf"}}}}}}}}});
  Model model;
  ASSERT_EQ(load(model_path(), model), KELVANO_OK);
  kelvano_device_info info;
  kelvano_device_info_init(&info);
  // Any failure will do: the test requires only that the device cannot be described.
  EXPECT_NE(kelvano_device_get_info(kelvano_model_device(model.get()), &info), KELVANO_OK);
  EXPECT_EQ(kelvano_model_backend(model.get()), nullptr);
  EXPECT_STREQ(kelvano_model_arch_string(model.get()), "fancy");
  EXPECT_EQ(kelvano_model_supports(model.get(), 7), 1);
  // Feature 2 is not in the scripted "supports" table, so the answer is 0.
  EXPECT_EQ(kelvano_model_supports(model.get(), 2), 0);
  kelvano_capabilities c;
  kelvano_capabilities_init(&c);
  ASSERT_EQ(kelvano_model_get_capabilities(model.get(), &c), KELVANO_OK);
  EXPECT_EQ(c.languages, nullptr);
  EXPECT_EQ(c.max_timestamp_kind, 7);
  // The null entry counts as an element, so a reader of this list has to check each pointer.
  ASSERT_EQ(c.n_translate_target_languages, 2);
  EXPECT_EQ(c.translate_target_languages[1], nullptr);

  auto session = open_session(model.get());
  kelvano_run_params rp;
  kelvano_run_params_init(&rp);
  // The first entry holds only a status, so this run fails with 8 and the next one delivers the
  // text. No samples are passed, as the results come from the script.
  EXPECT_EQ(kelvano_run(session.get(), nullptr, 0, &rp), KELVANO_ERR_BACKEND);
  ASSERT_EQ(kelvano_run(session.get(), nullptr, 0, &rp), KELVANO_OK);
  EXPECT_STREQ(kelvano_full_text(session.get()), "scripted");
  EXPECT_EQ(kelvano_detected_language(session.get()), nullptr);
  EXPECT_EQ(kelvano_returned_timestamp_kind(session.get()), 9);
  kelvano_token t;
  kelvano_token_init(&t);
  ASSERT_EQ(kelvano_get_token(session.get(), 0, &t), KELVANO_OK);
  EXPECT_TRUE(std::isnan(t.p));
  EXPECT_EQ(t.text, nullptr);
  kelvano_timings timings;
  kelvano_timings_init(&timings);
  ASSERT_EQ(kelvano_get_timings(session.get(), &timings), KELVANO_OK);
  EXPECT_TRUE(std::isinf(timings.encode_ms));
  // The last entry repeats.
  ASSERT_EQ(kelvano_run(session.get(), nullptr, 0, &rp), KELVANO_OK);
}

TEST_F(KelvanoScripted, StreamScript) {
  // Each feed takes the next entry of "feeds": the first gives an update and text, the second
  // moves the stream to state 3, and the third fails with 13. The finalize entry is separate and
  // supplies the closing text and language.
  script(
      {{"stream",
        {{"feeds",
          {{{"update", {{"committed_changed", true}, {"revision", 4}, {"audio_committed_ms", 640}}},
            {"text", {{"full", "a b"}, {"committed", "a"}, {"tentative", "b"}}}},
           {{"state", 3}},
           {{"status", 13}}}},
         {"finalize",
          {{"text", {{"full", "a b c"}, {"committed", "a b c"}}}, {"language", "de"}}}}}});
  Model model;
  ASSERT_EQ(load(model_path(), model), KELVANO_OK);
  auto session = open_session(model.get());
  kelvano_run_params rp;
  kelvano_run_params_init(&rp);
  kelvano_stream_params sp;
  kelvano_stream_params_init(&sp);
  sp.commit_policy = KELVANO_COMMIT_STABLE_PREFIX;
  sp.stable_prefix_agreement_n = 3;
  ASSERT_EQ(kelvano_stream_begin(session.get(), &rp, &sp), KELVANO_OK);
  kelvano_stream_update u;
  kelvano_stream_update_init(&u);
  ASSERT_EQ(kelvano_stream_feed(session.get(), nullptr, 0, &u), KELVANO_OK);
  EXPECT_TRUE(u.committed_changed);
  EXPECT_EQ(u.revision, 4);
  EXPECT_EQ(u.audio_committed_ms, 640);
  kelvano_stream_text t;
  kelvano_stream_text_init(&t);
  ASSERT_EQ(kelvano_stream_get_text(session.get(), &t), KELVANO_OK);
  EXPECT_STREQ(t.tentative, "b");
  ASSERT_EQ(kelvano_stream_feed(session.get(), nullptr, 0, &u), KELVANO_OK);
  // The feed itself succeeded; the end of the stream shows only in the state, so a caller that
  // checks nothing but the status would miss it.
  EXPECT_EQ(kelvano_stream_get_state(session.get()), KELVANO_STREAM_ENDED);
  EXPECT_EQ(kelvano_stream_feed(session.get(), nullptr, 0, &u), KELVANO_ERR_ABORTED);
  // Finalizing still works after the aborted feed, and its text then becomes the session's full
  // text.
  ASSERT_EQ(kelvano_stream_finalize(session.get(), &u), KELVANO_OK);
  EXPECT_STREQ(kelvano_detected_language(session.get()), "de");
  EXPECT_STREQ(kelvano_full_text(session.get()), "a b c");
  const auto begin = calls("kelvano_stream_begin").at(0);
  // The policy is recorded as its number, 2 for the stable prefix.
  EXPECT_EQ(begin["commit_policy"], 2);
  EXPECT_EQ(begin["stable_prefix_agreement_n"], 3);
  EXPECT_EQ(begin["ext"], nullptr);
}

// The log callback leaves its user pointer unused, so what it captures goes into globals. The
// mutex is needed because a scripted message can arrive on another thread.
std::mutex g_log_mu;
std::vector<std::pair<std::uint32_t, std::string>> g_logs;
std::vector<std::thread::id> g_log_threads;

void capture_log(std::uint32_t level, const char* text, void*) {
  std::lock_guard lock(g_log_mu);
  // Building a std::string from a null pointer is undefined, so a null text is stored as a marker
  // that the test can compare.
  g_logs.emplace_back(level, text ? text : "<null>");
  g_log_threads.push_back(std::this_thread::get_id());
}

TEST_F(KelvanoScripted, LogCallbacksAndPrintsInsideACall) {
  // The action is tied to the first call of kelvano_device_count. It sends one message from
  // another thread and two from the calling one, then prints to standard output.
  script({{"actions",
           {{{"call", "kelvano_device_count"},
             {"nth", 1},
             {"log",
              {{{"level", 3}, {"text", "engine failed\n\n"}, {"thread", true}},
               {{"level", 1}, {"text", "two\nlines"}},
               {{"level", 5}, {"text", nullptr}}}},
             {"print", "printed by the engine\n"}}}}});
  kelvano_log_set(capture_log, nullptr);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Text already buffered in stdout must go out before descriptor 1 is redirected, or it could end
  // up in the pipe and spoil the comparison.
  std::fflush(stdout);
  // Keeps a second descriptor for the real standard output, which is put back after the two calls.
  const int saved = ::dup(1);
  ::dup2(pipe_fds[1], 1);
  kelvano_device_count();
  kelvano_device_count();  // not the first call: nothing scripted
  ::dup2(saved, 1);
  ::close(saved);
  ::close(pipe_fds[1]);
  char buf[256] = {};
  // Both write ends held by the test are closed by now, so if nothing was printed the read returns
  // 0 instead of waiting for ever.
  const auto n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  kelvano_log_set(nullptr, nullptr);
  // A failed read returns -1, which would turn into a huge length if it were not raised to 0.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "printed by the engine\n");
  std::lock_guard lock(g_log_mu);
  // The newlines must arrive as scripted, neither trimmed nor split into separate messages.
  EXPECT_THAT(g_logs, ElementsAre(std::pair<std::uint32_t, std::string>{3, "engine failed\n\n"},
                                  std::pair<std::uint32_t, std::string>{1, "two\nlines"},
                                  std::pair<std::uint32_t, std::string>{5, "<null>"}));
  // Entries line up with g_logs: the first was scripted with "thread" and must come from
  // elsewhere, the second was not and must come from here.
  EXPECT_NE(g_log_threads[0], std::this_thread::get_id());
  EXPECT_EQ(g_log_threads[1], std::this_thread::get_id());
}

TEST_F(KelvanoScripted, CrashesInsideACall) {
  // In this style the child starts the test program again and runs the test up to the crashing
  // statement, so it executes script() itself and puts the scenario in force on its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto scenario = [](json crash) {
    // The crash is attached to a function that script() does not call; otherwise the set-up would
    // die before reaching the statement under test.
    return json{{"actions", {{{"call", "kelvano_run_params_init"}, {"crash", crash}}}}};
  };
  script(scenario("abort"));
  kelvano_run_params rp;
  EXPECT_EXIT(kelvano_run_params_init(&rp), ::testing::KilledBySignal(SIGABRT), "");
  script(scenario({{"exit", 7}}));
  EXPECT_EXIT(kelvano_run_params_init(&rp), ::testing::ExitedWithCode(7), "");
}

TEST_F(KelvanoScripted, VersionAndStatusTexts) {
  // The bytes are given in hex because 0xff is not valid UTF-8, and dumping the scenario as JSON
  // would throw on it in a plain string. They come out as 0xff, a space and "bad".
  script(
      {{"version", nullptr}, {"status_strings", {{"8", {{"hex", "ff20626164"}}}, {"3", nullptr}}}});
  EXPECT_EQ(kelvano_version(), nullptr);
  EXPECT_EQ(std::string(kelvano_status_string(8)), "\xff bad");
  EXPECT_EQ(kelvano_status_string(3), nullptr);
  // Status 7 has no entry in the table, so the engine's own text shows through.
  EXPECT_STREQ(kelvano_status_string(7), "out of memory");
  // A second script() in the same test replaces the scenario, so the version is no longer null.
  script({{"version", "0.4.2+build7"}});
  EXPECT_STREQ(kelvano_version(), "0.4.2+build7");
}

}  // namespace
}  // namespace kelvano_test

namespace kelvano_test {
namespace {

TEST_F(KelvanoScripted, SessionCapabilitiesAndLangIdFailures) {
  const auto path = write_model(dir_, "m.gguf", noru::gguf::speech_model("M", "whisper", {"en"}));
  // Each scenario makes one call fail and leaves the other alone, which shows that the two
  // statuses are independent. The names also select the expected values below, so a renamed case
  // needs the same change there.
  const struct {
    const char* name;
    json scenario;
  } cases[] = {
      {"session init", {{"model", {{"session_init_status", 7}}}}},
      {"capabilities", {{"model", {{"capabilities_status", 16}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.scenario);
    Model model;
    ASSERT_EQ(load(path, model), KELVANO_OK);
    kelvano_session_params sp;
    kelvano_session_params_init(&sp);
    kelvano_session* raw = nullptr;
    const auto init = kelvano_session_init(model.get(), &sp, &raw);
    // Takes the handle whatever the status was; a null one is never passed to the deleter.
    Session session(raw);
    kelvano_capabilities caps;
    kelvano_capabilities_init(&caps);
    const auto read = kelvano_model_get_capabilities(model.get(), &caps);
    EXPECT_EQ(init, std::string(c.name) == "session init" ? 7 : KELVANO_OK);
    EXPECT_EQ(read, std::string(c.name) == "capabilities" ? 16 : KELVANO_OK);
  }
}

TEST_F(KelvanoScripted, LangIdCandidates) {
  // The candidates are returned as scripted, not filtered: "en" stays in the result although the
  // run allows only "de". The allowed mass is the sum of both probabilities, 0.6 + 0.15 = 0.75.
  script({{"langid",
           {{"allowed_mass", 0.75},
            {"candidates",
             {{{"label", "de"}, {"name", nullptr}, {"probability", 0.6}, {"logit", "-inf"}},
              {{"label", "en"}, {"name", "English"}, {"probability", 0.15}}}}}}});
  auto file = noru::gguf::speech_model("L", "ecapa", {"en", "de"});
  // Marks the file as a language identification model, the kind this test opens its session on.
  file.metadata.emplace_back("kelvano.role", noru::gguf::Value::string("langid"));
  Model model;
  ASSERT_EQ(load(write_model(dir_, "l.gguf", file), model), KELVANO_OK);
  kelvano_langid_session_params sp;
  kelvano_langid_session_params_init(&sp);
  kelvano_langid_session* session = nullptr;
  ASSERT_EQ(kelvano_langid_session_init(model.get(), &sp, &session), KELVANO_OK);
  kelvano_langid_params p;
  kelvano_langid_params_init(&p);
  const char* allowed[] = {"de"};
  p.allowed_labels = allowed;
  p.n_allowed_labels = 1;
  ASSERT_EQ(kelvano_langid_run(session, nullptr, 0, &p), KELVANO_OK);
  kelvano_langid_result r;
  kelvano_langid_result_init(&r);
  ASSERT_EQ(kelvano_langid_get_result(session, &r), KELVANO_OK);
  EXPECT_EQ(r.n_candidates, 2);
  EXPECT_FLOAT_EQ(r.allowed_mass, 0.75f);
  kelvano_langid_candidate c;
  kelvano_langid_candidate_init(&c);
  ASSERT_EQ(kelvano_langid_get_candidate(session, 0, &c), KELVANO_OK);
  EXPECT_STREQ(c.label, "de");
  EXPECT_EQ(c.name, nullptr);
  // isinf accepts either sign, so the minus in "-inf" is not checked here.
  EXPECT_TRUE(std::isinf(c.logit));
  // Freed by hand, as the helper types cover only models and speech sessions, and while the model
  // it was opened on is still alive.
  kelvano_langid_session_free(session);
  EXPECT_EQ(calls("kelvano_langid_run").at(0)["allowed_labels"], json({"de"}));
}

// The compute-time knob is a floor, never a speed goal: the call ends no earlier.
TEST_F(KelvanoScripted, ComputeTimeIsAFloorOnEveryRun) {
  script({{"compute_ms", 30}});
  Model model;
  ASSERT_EQ(load(model_path(), model), KELVANO_OK);
  auto session = open_session(model.get());
  kelvano_run_params rp;
  kelvano_run_params_init(&rp);
  // Started after the load and the session, so that only the run is timed, and on a steady clock,
  // which adjustments to the system time cannot move.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(kelvano_run(session.get(), nullptr, 0, &rp), KELVANO_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace kelvano_test
