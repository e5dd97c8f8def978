// The transcription worker as a process: request frames on its standard input, reply frames
// on its standard output, log lines on its standard error. Most tests run the test worker over
// the scripted engine; the speech test runs the program itself over the shipped engine.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process/process.h"
#include "engine_supervisor/protocol/frames.h"
#include "gguf_writer/gguf_writer.h"
#include "noru_test/sanitizer.h"
#include "noru_test/temp_dir.h"
#include "speech_signal/speech_signal.h"

namespace {

namespace pr = noru::engine_supervisor::protocol;
using noru::test_support::TempDir;
using Json = nlohmann::json;

// The literal is split after the marker byte because a hex escape takes in every hex digit that
// follows: joined up, the E of ERROR would become part of the escape. The rest is level, tab,
// target, tab.
constexpr std::string_view kLogPrefix =
    "\x01"
    "ERROR\tnoru_app_lib::engine_supervisor::worker\t";

// Low byte first, as the frame lengths are sent: 1073741825 is 0x40000001 and becomes the bytes 01
// 00 00 40. The tests use it to build broken frames by hand.
std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// Goes through the protocol's own encoder, so these frames are well formed. Broken ones are put
// together from le32() and sent with send_bytes().
std::string frame_bytes(const pr::Request& request, std::span<const float> samples = {}) {
  auto frame = pr::encode_request_frame(request, samples);
  EXPECT_TRUE(frame.has_value());
  return std::string(reinterpret_cast<const char*>(frame->data()), frame->size());
}

// Filled by WorkerProcess::finish(). A text stays empty when its pipe could not be read, and `out`
// also when the test had closed stdout before.
struct Ended {
  noru::ExitStatus status;
  std::string out;  // what stdout still carried after the last reply read
  std::string err;
};

// One worker process and our ends of its three pipes.
class WorkerProcess {
 public:
  WorkerProcess(const std::string& program, std::vector<std::string> extra_args,
                std::map<std::string, std::optional<std::string>> env)
      : process_(start(program, std::move(extra_args), std::move(env))),
        in_(*process_.take_stdin()),
        out_(*process_.take_stdout()),
        err_(*process_.take_stderr()),
        out_source_(out_.native_handle()),
        replies_(out_source_) {}

  void send(const pr::Request& request, std::span<const float> samples = {}) {
    send_bytes(frame_bytes(request, samples));
  }
  // Takes raw bytes so that a test can send half a frame or several at once. A failed ASSERT
  // leaves only this function; the test itself goes on.
  void send_bytes(std::string_view bytes) { ASSERT_TRUE(in_.write_all(bytes).has_value()); }

  // Blocks until a whole reply has arrived. A read error and an end of the stream both record a
  // failure and give a default reply, so the calling test goes on to its next check instead of
  // reading an empty optional.
  pr::Response reply() {
    auto frame = pr::read_response_frame(replies_);
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error().message);
    if (!frame || !*frame) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    return std::move((*frame)->response);
  }
  // Sends one request and takes the next reply as its answer, so no earlier reply may still be
  // waiting unread when it is called.
  pr::Response ask(const pr::Request& request, std::span<const float> samples = {}) {
    send(request, samples);
    return reply();
  }

  // Leaves the worker with no reader for its replies. finish() looks at the handle before it
  // reads, so it can still be called afterwards.
  void close_stdout() { out_.close(); }

  // The worker's resident memory in KiB, from /proc.
  long resident_kib() const {
    // The line looks like "VmRSS:   5120 kB". Dropping the six characters of the label leaves the
    // padded number, and stol skips the spaces and stops at the unit.
    std::istringstream status(
        noru::test_support::read_file("/proc/" + std::to_string(process_.pid()) + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmRSS";
    return 0;
  }

  // Closes stdin (unless `keep_stdin`) and waits for the end.
  Ended finish(bool keep_stdin = false) {
    // End of input is what lets a healthy worker end by itself. With stdin kept open something
    // else has to end it, or the reads below would wait for ever.
    if (!keep_stdin) in_.close();
    Ended ended;
    // Both pipes are read to their end before the wait, since a child blocked on a full pipe would
    // never exit.
    if (out_.native_handle() >= 0) {
      auto rest = out_.read_to_end();
      if (rest) ended.out = *rest;
    }
    auto err = err_.read_to_end();
    if (err) ended.err = *err;
    auto status = process_.wait();
    EXPECT_TRUE(status.has_value());
    if (status) ended.status = *status;
    return ended;
  }

 private:
  // Static because it runs in the initializer list, before any member exists.
  static noru::Process start(const std::string& program, std::vector<std::string> extra_args,
                             std::map<std::string, std::optional<std::string>> env) {
    noru::SpawnOptions options;
    options.program = program;
    // The switch has to come first: the test worker's main looks for it in argv[1] and returns 2
    // otherwise. Extra arguments follow it.
    options.args = {"--transcribe-worker"};
    for (auto& arg : extra_args) options.args.push_back(std::move(arg));
    options.env = std::move(env);
    options.in = options.out = options.err = noru::Stdio::Pipe;
    auto process = noru::Process::spawn(options);
    // gtest's ASSERT macros need a function returning void, so a failed spawn is thrown and fails
    // the test that way.
    if (!process) throw std::runtime_error(process.error().message);
    return std::move(*process);
  }

  // The declaration order matters, as members are initialized in it: the pipes are taken out of
  // process_, out_source_ uses the handle of out_, and replies_ reads through out_source_.
  noru::Process process_;
  noru::PipeWriter in_;
  noru::PipeReader out_;
  noru::PipeReader err_;
  pr::FdSource out_source_;
  pr::BufferedSource replies_;
};

// The scenario, the record of calls and the model file share one temporary folder per test. The
// helpers are public because the free function reader_fault() uses them too.
class TranscribeWorker : public ::testing::Test {
 public:
  // The test worker with `scenario` scripting its engine; every call is recorded.
  WorkerProcess worker(Json scenario = Json::object(), std::vector<std::string> args = {},
                       std::optional<std::string> log_level = std::nullopt) {
    // The file names are the same for each worker of a test, so a new one replaces the scenario of
    // the last. Tests that loop finish one worker before they start the next.
    scenario["record"] = (dir_ / "calls.jsonl").string();
    noru::test_support::write_file(dir_ / "scenario.json", scenario.dump());
    std::map<std::string, std::optional<std::string>> env{
        {"KELVANO_TEST_SCENARIO", (dir_ / "scenario.json").string()},
        {"NORU_TRANSCRIBE_WORKER_LOG", log_level}};
    // Returned as a prvalue, so the object is built in place in the caller and its members, which
    // are set up from one another, are not moved.
    return WorkerProcess(NORU_TEST_WORKER, std::move(args), std::move(env));
  }

  // Writes the model anew at the same path on every call. A test that loads several times can call
  // it once and keep the path.
  std::string model_file(const std::string& architecture = "whisper") {
    const auto path = dir_ / "model.gguf";
    EXPECT_TRUE(noru::gguf::write_gguf(
                    path, noru::gguf::speech_model("Tone", architecture, {"en", "de"}, true))
                    .has_value());
    return path.string();
  }

  // Leaves the backend on Auto, so only the path and the device choice vary between these tests.
  // The test of the program itself builds its own request to ask for the CPU.
  pr::Request load_request(std::string path, pr::DeviceSelector device = {}) {
    return pr::Request{pr::Request::Load{std::move(path), pr::Backend::Auto, std::move(device)}};
  }

  // The recorded calls named `call`, in order.
  std::vector<Json> calls(std::string_view call) {
    // The record holds one JSON object per line. An object without a `call` field counts as an
    // empty name and so matches none of the names asked for.
    std::istringstream lines(noru::test_support::read_file(dir_ / "calls.jsonl"));
    std::vector<Json> out;
    for (std::string line; std::getline(lines, line);) {
      auto j = Json::parse(line);
      if (j.value("call", "") == call) out.push_back(std::move(j));
    }
    return out;
  }

  TempDir dir_;
};

// The reply's payload, by value (replies are temporaries).
template <class T>
T as(const pr::Response& response) {
  // A reply of another kind gives null here. The failure then names the kind that did arrive, and
  // a default T lets the test continue. Callers may bind the result to a const reference, which
  // keeps the temporary alive.
  const auto* value = std::get_if<T>(&response.value);
  EXPECT_NE(value, nullptr) << "reply variant " << pr::kResponseNames[response.value.index()];
  return value != nullptr ? *value : T{};
}

// Builds the whole expected reply, so comparing with it checks both the kind and the exact text: a
// BackendError with the same words does not match.
pr::Response error(std::string text) { return pr::Response{pr::Response::Error{std::move(text)}}; }

// End of input between two frames is the normal way to stop the worker. Input that ends inside a
// frame gives status 1 instead, as BrokenRequestStreamEndsWithStatusOne shows.
TEST_F(TranscribeWorker, StdinClosedAtOnceEndsWithStatusZeroAndNoOutput) {
  auto w = worker();
  const auto ended = w.finish();
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_EQ(ended.out, "");
}

TEST_F(TranscribeWorker, HelloListsDevicesOnlyWhenAsked) {
  Json scenario;
  // The three devices cover the ways a key is made: no identifier, a real one and an empty one.
  // The accented name also shows that the key keeps such letters as they are.
  scenario["devices"] = Json::array(
      {{{"name", "CPU"},
        {"description", "The CPU"},
        {"kind", "CPU"},
        {"type", 0},
        {"memory_total", 64}},
       {{"name", "GPU0"}, {"kind", "Vulkan"}, {"device_id", "0000:01:00.0"}, {"type", 1}},
       {{"name", "Grafik \u00e9"}, {"kind", "Vulkan"}, {"device_id", ""}, {"type", 2}}});
  auto w = worker(scenario);
  // A default Hello carries no device list at all, which differs from an empty list.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Hello{false}}), pr::Response{pr::Response::Hello{}});

  const auto& hello = as<pr::Response::Hello>(w.ask(pr::Request{pr::Request::Hello{true}}));
  ASSERT_TRUE(hello.devices.has_value());
  ASSERT_EQ(hello.devices->size(), 3u);
  const auto& cpu = (*hello.devices)[0];
  EXPECT_EQ(cpu.index, 0u);
  EXPECT_EQ(cpu.description, "The CPU");
  EXPECT_EQ(cpu.device_type, pr::DeviceType::Cpu);
  EXPECT_EQ(cpu.memory_total, 64u);
  // A key is a JSON array in text form: the kind, which field identifies the device, and that
  // field's value. Without a device_id the name is used.
  EXPECT_EQ(cpu.key, R"(["CPU","name","CPU"])");
  EXPECT_EQ((*hello.devices)[1].key, R"(["Vulkan","id","0000:01:00.0"])");
  EXPECT_EQ((*hello.devices)[1].device_id, "0000:01:00.0");
  // An empty identifier is none: the key falls back to the name, unescaped.
  EXPECT_EQ((*hello.devices)[2].device_id, std::nullopt);
  EXPECT_EQ((*hello.devices)[2].key, "[\"Vulkan\",\"name\",\"Grafik \u00e9\"]");
  EXPECT_EQ(w.finish().status.code, 0);
}

// A failed start-up does not end the worker. It stays to report the failure in answer to Hello and
// still ends with status 0 when its input closes.
TEST_F(TranscribeWorker, FailedBackendStartUpAnswersHelloWithBackendError) {
  struct Case {
    std::vector<std::string> args;
    Json init;
    std::string text;
  };
  // Without arguments the default initialization is called, with --cpu-only the one that takes
  // options, and the scenario fails just that one. The argument before --cpu-only shows that an
  // unknown one is skipped.
  const std::vector<Case> cases = {
      {{},
       {{"default", 8}},
       "Failed to initialize kelvano backends: backend error: init_backends_default: "},
      {{"--ignored", "--cpu-only"},
       {{"ex", 8}},
       "Failed to initialize kelvano backends: backend error: init_backends_with: "},
  };
  for (const auto& c : cases) {
    auto w = worker({{"init_backends", c.init}}, c.args);
    const auto& failed =
        as<pr::Response::BackendError>(w.ask(pr::Request{pr::Request::Hello{false}}));
    // Only the start and the end of the message are fixed; the engine's own text in between is
    // left open.
    EXPECT_TRUE(failed.message.starts_with(c.text)) << failed.message;
    EXPECT_TRUE(failed.message.ends_with("(status 8)")) << failed.message;
    EXPECT_EQ(w.finish().status.code, 0);
  }
  // --cpu-only allows the CPU back end alone.
  EXPECT_EQ(calls("kelvano_init_backends_ex").at(0)["allowed_backends"], 1);
}

TEST_F(TranscribeWorker, LoadFailuresLeaveNoModel) {
  struct Case {
    Json scenario;
    bool backend;  // a BackendError, so the supervisor may retry on the CPU
    std::string prefix;
  };
  // Status 8 is scripted at two steps: from the load it becomes a BackendError, from the session
  // start a plain Error. The last two cases fail after the file has loaded, and must still leave
  // no model behind.
  const std::vector<Case> cases = {
      {{{"load", {{"*", 3}}}}, false, "Failed to load model: model file not found: load "},
      {{{"load", {{"*", 5}}}}, false, "Failed to load model: model load failed: load "},
      {{{"load", {{"*", 8}}}}, true, "Failed to load model: backend error: load "},
      // Only the load itself blames the back end.
      {{{"model", {{"session_init_status", 8}}}},
       false,
       "Failed to create session: backend error: session init: "},
      {{{"model", {{"capabilities_status", 7}}}},
       false,
       "Failed to read model capabilities: out of memory: capabilities: "},
  };
  const auto path = model_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto w = worker(c.scenario);
    const auto reply = w.ask(load_request(path));
    const auto text = c.backend ? as<pr::Response::BackendError>(reply).message
                                : as<pr::Response::Error>(reply).message;
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    // The refusal shows two things: the worker outlived the failed load, and nothing of the
    // half-loaded model was kept.
    EXPECT_EQ(w.ask(pr::Request{pr::Request::Run{}}), error("no model loaded"));
    EXPECT_EQ(w.finish().status.code, 0);
  }
}

TEST_F(TranscribeWorker, LoadByKeyTakesTheGpuAndNamesTheResolvedDevice) {
  Json scenario;
  scenario["devices"] = Json::array({{{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}},
                                     {{"name", "GPU0"},
                                      {"description", "Radeon"},
                                      {"kind", "Vulkan"},
                                      {"device_id", "pci-1"},
                                      {"type", 1}}});
  // This is the device the model reports once loaded. The reply takes its name from there: index 1
  // is GPU0, whose description "Radeon" is preferred to its name.
  scenario["model"] = {{"device", 1}};
  auto w = worker(scenario);
  const auto loaded = as<pr::Response::Loaded>(
      w.ask(load_request(model_file(), {pr::DeviceSelector::Key{R"(["Vulkan","id","pci-1"])"}})));
  EXPECT_EQ(loaded.info.device, "Radeon");
  EXPECT_TRUE(loaded.info.on_gpu);
  EXPECT_EQ(w.finish().status.code, 0);
  // The key was turned into the device's index before the engine was called: kind Vulkan and
  // identifier pci-1 belong to entry 1 of the list.
  EXPECT_EQ(calls("kelvano_model_load_file").at(0)["device"], 1);
}

TEST_F(TranscribeWorker, LoadDescribesTheModelAndHonoursTheDeviceChoice) {
  Json scenario;
  scenario["devices"] = Json::array({{{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}},
                                     {{"name", "NPU"}, {"kind", "NPU"}, {"type", 3}}});
  // With no device reported by the model the reply has to say "unknown", yet it still counts as on
  // the GPU, with Vulkan as the backend.
  scenario["model"] = {{"device", nullptr},
                       {"backend", "Vulkan"},
                       {"arch", "whisper"},
                       {"variant", "tiny"},
                       {"supports", {{"0", true}, {"2", false}, {"7", true}}}};
  auto w = worker(scenario);
  const auto path = model_file();

  // A choice by index is strict: a device that cannot host a model and an index outside the list
  // are both refused. A key that fits nothing falls back to the automatic choice, as the load
  // after these shows.
  EXPECT_EQ(w.ask(load_request(path, {pr::DeviceSelector::Index{1}})),
            error("Device index 1 (NPU) cannot host a model"));
  EXPECT_EQ(w.ask(load_request(path, {pr::DeviceSelector::Index{7}})),
            error("No compute device with index 7 (see --list-devices)"));

  // A CPU's key never chooses a device: automatic choice, with a warning.
  const auto& loaded = as<pr::Response::Loaded>(
      w.ask(load_request(path, {pr::DeviceSelector::Key{R"(["CPU","name","CPU"])"}})));
  EXPECT_EQ(loaded.info.arch, "whisper");
  EXPECT_EQ(loaded.info.variant, "tiny");
  EXPECT_EQ(loaded.info.backend, "Vulkan");
  EXPECT_EQ(loaded.info.device, "unknown");
  EXPECT_TRUE(loaded.info.on_gpu);
  EXPECT_TRUE(loaded.info.supports_initial_prompt);
  // The scripted table of supported features has a single false entry, and long form is the one
  // flag expected to be false.
  EXPECT_FALSE(loaded.info.supports_long_form);
  EXPECT_TRUE(loaded.info.supports_vocabulary);
  EXPECT_TRUE(loaded.info.capabilities.supports_streaming);

  const auto ended = w.finish();
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_NE(ended.err.find(
                "\x01WARN\tnoru_app_lib::engine_supervisor::worker\tStored transcribe GPU device "
                "'[\"CPU\",\"name\",\"CPU\"]' is no longer available; using automatic device "
                "selection\n"),
            std::string::npos)
      << ended.err;
  // The last recorded load is the one by key; its null device is the automatic choice passed on to
  // the engine.
  EXPECT_EQ(calls("kelvano_model_load_file").back()["device"], nullptr);
}

TEST_F(TranscribeWorker, PrintsToCStdoutDuringACallLandOnStderr) {
  Json scenario;
  // The first action prints to the C stdout, the second logs a message of two lines. The carriage
  // return must vanish and the closing newline must not yield an empty third line.
  scenario["actions"] =
      Json::array({{{"call", "kelvano_model_load_file"}, {"print", "engine chatter\n"}},
                   {{"call", "kelvano_model_load_file"},
                    {"log", Json::array({{{"level", 2}, {"text", "two\r\nlines\n"}}})}}});
  auto w = worker(scenario);
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));
  // Replies travel on stdout, so a stray print there would break the framing. A second exchange
  // that still parses shows that the stream stayed intact.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Hello{false}}), pr::Response{pr::Response::Hello{}});
  const auto ended = w.finish();
  EXPECT_EQ(ended.status.code, 0);
  EXPECT_NE(ended.err.find("engine chatter\n"), std::string::npos) << ended.err;
  // The engine's log: one marked line per message line.
  EXPECT_NE(ended.err.find("\x01WARN\tkelvano_binding\ttwo\n\x01WARN\tkelvano_binding\tlines\n"),
            std::string::npos)
      << ended.err;
}

TEST_F(TranscribeWorker, StreamBeginFeedFinalizeAndReset) {
  // Only the first feed reports changed text. The second repeats revision 1 without the flag, and
  // its reply is then expected to carry no text.
  Json update_changed = {{"committed_changed", true}, {"revision", 1}, {"audio_committed_ms", 20}};
  Json scenario;
  scenario["stream"] = {
      {"feeds", Json::array({{{"update", update_changed},
                              {"text", {{"full", "a b"}, {"committed", "a"}, {"tentative", " b"}}}},
                             {{"update", {{"revision", 1}}}}})},
      {"finalize",
       {{"update", {{"is_final", true}, {"revision", 2}}},
        {"text", {{"full", "a b"}, {"committed", "a b"}, {"tentative", ""}}},
        {"language", "de"}}}};
  auto w = worker(scenario);
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));

  // Having a model loaded is not enough: samples are accepted only between StreamBegin and the end
  // of that stream.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Feed{}}), error("no active stream"));
  pr::Request::StreamBegin begin;
  // These options are followed through to the engine below: the policy arrives there as 2, and the
  // family options as an extension with its own type name and chunk_ms 640.
  begin.stream.commit_policy = pr::CommitPolicy::StablePrefix;
  begin.stream.stable_prefix_agreement_n = 3;
  begin.stream.family = pr::StreamFamilyOptions{pr::ParakeetBufferedStreamOptions{.chunk_ms = 640}};
  EXPECT_EQ(w.ask(pr::Request{begin}), pr::Response{pr::Response::Ok{}});

  // The engine must be told 1600, the number of samples, and not the 6400 bytes they take up in
  // the frame.
  const std::vector<float> block(1600, 0.0f);
  const auto& first = as<pr::Response::Fed>(w.ask(pr::Request{pr::Request::Feed{}}, block));
  EXPECT_EQ(first.update.revision, 1);
  EXPECT_EQ(first.update.audio_committed_ms, 20);
  EXPECT_EQ(first.text, (pr::StreamText{"a b", "a", " b"}));
  EXPECT_EQ(as<pr::Response::Fed>(w.ask(pr::Request{pr::Request::Feed{}}, block)).text,
            std::nullopt);
  // Refused while streaming; the stream goes on.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Run{}}),
            error("a stream is active; finalize or reset it first"));

  // Finalize returns the closing text and language and leaves the streaming state, so the Feed
  // after it is refused again.
  const auto& done = as<pr::Response::Finalized>(w.ask(pr::Request{pr::Request::Finalize{true}}));
  EXPECT_TRUE(done.update.is_final);
  EXPECT_EQ(done.text.committed, "a b");
  EXPECT_EQ(done.language, "de");
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Feed{}}), error("no active stream"));

  // The second stream begins with default options, which have no family, so its extension is null
  // in the record. It ends by a reset rather than a finalize.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamBegin{}}), pr::Response{pr::Response::Ok{}});
  EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamReset{}}), pr::Response{pr::Response::Ok{}});
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Finalize{false}}), error("no active stream"));
  EXPECT_EQ(w.finish().status.code, 0);

  const auto begins = calls("kelvano_stream_begin");
  // An ASSERT, because the indexing below needs both entries.
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0]["commit_policy"], 2);
  EXPECT_EQ(begins[0]["ext"]["type"], "parakeet_buffered_stream");
  EXPECT_EQ(begins[0]["ext"]["chunk_ms"], 640);
  EXPECT_EQ(begins[1]["ext"], nullptr);
  EXPECT_EQ(calls("kelvano_stream_feed").at(0)["n_samples"], 1600);
  // Each end of a stream resets it once more when the streaming state is left.
  EXPECT_EQ(calls("kelvano_stream_reset").size(), 3u);
}

TEST_F(TranscribeWorker, SamplesSentWithStreamBeginAreNotHeldWhileTheStreamLasts) {
#if NORU_TEST_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory resident";
#endif
  auto w = worker();
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));
  // Taken after the load, so that the model's own memory does not count as growth.
  const long before = w.resident_kib();
  const std::vector<float> ignored(16 << 20, 0.5f);  // 64 MiB
  EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamBegin{}}, ignored),
            pr::Response{pr::Response::Ok{}});
  // Measured while the stream is still open. Held samples would add about 65536 KiB; the limit of
  // 32 << 10 is 32768 KiB, half of that, which leaves room for ordinary growth.
  EXPECT_LT(w.resident_kib() - before, 32 << 10);
  EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamReset{}}), pr::Response{pr::Response::Ok{}});
  EXPECT_EQ(w.finish().status.code, 0);
}

// The worker may enter the streaming state only once the engine has accepted the stream; otherwise
// the Feed below would find one that does not exist.
TEST_F(TranscribeWorker, RefusedStreamBeginOpensNoStream) {
  auto w = worker({{"stream", {{"begin_status", 15}}}});
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));
  const auto refused = as<pr::Response::Error>(w.ask(pr::Request{pr::Request::StreamBegin{}}));
  EXPECT_TRUE(refused.message.starts_with("unsupported request: stream begin: "))
      << refused.message;
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Feed{}}), error("no active stream"));
  EXPECT_EQ(w.finish().status.code, 0);
}

TEST_F(TranscribeWorker, StreamEndedByTheEngineStillNeedsAFinalizeWhichMayFail) {
  Json scenario;
  // The single feed reports state 3, and the finalize that follows is scripted to fail with status
  // 8.
  scenario["stream"] = {{"feeds", Json::array({{{"state", 3}}})}, {"finalize", {{"status", 8}}}};
  scenario["runs"] = Json::array({{{"result", {{"text", "after"}}}}});
  auto w = worker(scenario);
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));
  EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamBegin{}}), pr::Response{pr::Response::Ok{}});
  EXPECT_EQ(as<pr::Response::Fed>(w.ask(pr::Request{pr::Request::Feed{}})).text, std::nullopt);
  // Whatever state the engine reports, the worker stays in its streaming state until a finalize or
  // reset, so even a Hello is refused.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Hello{false}}),
            error("a stream is active; finalize or reset it first"));
  const auto failed =
      as<pr::Response::BackendError>(w.ask(pr::Request{pr::Request::Finalize{false}}));
  EXPECT_TRUE(failed.message.starts_with("backend error: stream finalize: ")) << failed.message;
  // The failed finalize ended the stream; the model is free for a run.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Feed{}}), error("no active stream"));
  EXPECT_EQ(as<pr::Response::Transcript>(w.ask(pr::Request{pr::Request::Run{}})).transcript.text,
            "after");
  EXPECT_EQ(w.finish().status.code, 0);
}

// Each failed run is answered and the worker goes on to the next with the same model. Of these
// four statuses only 8 becomes a BackendError.
TEST_F(TranscribeWorker, EngineFailuresOfARunAreReplies) {
  struct Case {
    int status;
    bool backend;  // BackendError rather than Error
    std::string text;
  };
  // The display text whole, prefix included; the kinds that may carry a partial transcript
  // are plain errors.
  const std::vector<Case> cases = {
      {8, true, "backend error: run: device lost (status 8)"},
      {7, false, "out of memory: run: no memory (status 7)"},
      {13, false, "operation aborted: run: aborted (status 13)"},
      {18, false, "output truncated before end-of-stream: run: truncated (status 18)"},
  };
  // The engine takes the scripted runs in order, so this list has to be built in the order in
  // which the loop below sends its requests.
  Json runs = Json::array();
  for (const auto& c : cases) runs.push_back({{"status", c.status}});
  Json scenario;
  scenario["runs"] = runs;
  scenario["status_strings"] = {
      {"8", "device lost"}, {"7", "no memory"}, {"13", "aborted"}, {"18", "truncated"}};
  auto w = worker(scenario);
  as<pr::Response::Loaded>(w.ask(load_request(model_file())));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reply = w.ask(pr::Request{pr::Request::Run{}});
    if (c.backend) {
      EXPECT_EQ(reply, pr::Response{pr::Response::BackendError{c.text}});
    } else {
      EXPECT_EQ(reply, error(c.text));
    }
  }
  EXPECT_EQ(w.finish().status.code, 0);
  // A Run without samples is passed on with a count of zero; the worker does not refuse it itself.
  EXPECT_EQ(calls("kelvano_run").at(0)["n_samples"], 0);
}

TEST_F(TranscribeWorker, BrokenRequestStreamEndsWithStatusOne) {
  const auto hello = frame_bytes(pr::Request{pr::Request::Hello{false}});
  // Written out by hand to build frames from parts: the length of the JSON, the JSON, the length
  // of the PCM, the PCM.
  const std::string json = R"({"Hello":{"list_devices":false}})";
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;  // after "Protocol read failed: "
  };
  // The first case ends after two of the four length bytes; its string needs an explicit size
  // because it contains a zero byte. The second sends only a length, 2^30 + 1, which is refused
  // before any body arrives. Six bytes of PCM are one and a half floats. In the last case the
  // length counts the three extra characters, so the section is read whole and its JSON is at
  // fault.
  const std::vector<Case> cases = {
      {"partial length", std::string("\x05\x00", 2), "unexpected end of stream"},
      {"oversize", le32(1073741825), "frame section too large: 1073741825"},
      {"odd PCM", le32(json.size()) + json + le32(6) + std::string(6, '\0'),
       "PCM section is not a whole number of f32s"},
      {"second value", le32(json.size() + 3) + json + " {}" + le32(0),
       "trailing characters at line 1 column "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = worker();
    w.send_bytes(c.bytes);
    const auto ended = w.finish();
    EXPECT_EQ(ended.status.code, 1);
    const auto line = std::string(kLogPrefix) + "Protocol read failed: " + c.text;
    EXPECT_NE(ended.err.find(line), std::string::npos) << ended.err;
    // A frame that cannot be read gets no reply; the log line and the exit status are the only
    // signs of it.
    EXPECT_EQ(ended.out, "");
  }
  // Off: still status 1, no line at all. CRLF inside a section is white space.
  auto quiet = worker(Json::object(), {}, "OFF");
  // The length includes the two characters of the CRLF. A second frame follows in the same write,
  // and its reply shows that the reader stopped exactly at the end of the first.
  quiet.send_bytes(le32(json.size() + 2) + json + "\r\n" + le32(0) + hello);
  EXPECT_EQ(quiet.reply(), pr::Response{pr::Response::Hello{}});
  EXPECT_EQ(quiet.reply(), pr::Response{pr::Response::Hello{}});
  quiet.send_bytes(le32(1073741825));
  const auto ended = quiet.finish();
  EXPECT_EQ(ended.status.code, 1);
  EXPECT_EQ(ended.err, "");
}

// The test worker's reader fails as it reads `fault_on`, with the model loaded and, when
// `streaming`, a stream open. Its input stays open, so only the fault can end the worker.
Ended reader_fault(TranscribeWorker& t, const pr::Request& fault_on, bool streaming) {
  // The option names the kind of request to fail on. Load, and StreamBegin when streaming, are
  // needed for the set-up and would fail too early, so the callers pass Hello and Feed.
  const std::string kind(pr::kRequestNames[fault_on.value.index()]);
  auto w = t.worker(Json::object(), {"--reader-fault-on=" + kind});
  as<pr::Response::Loaded>(w.ask(t.load_request(t.model_file())));
  if (streaming) {
    EXPECT_EQ(w.ask(pr::Request{pr::Request::StreamBegin{}}), pr::Response{pr::Response::Ok{}});
  }
  w.send(fault_on);
  return w.finish(/*keep_stdin=*/true);
}

// Status 1 keeps a reader that failed apart from the normal end of input, which gives 0. The
// request that was being read gets no reply.
TEST_F(TranscribeWorker, ReaderStoppedAbnormallyInTheModelStateEndsWithStatusOne) {
  const auto ended = reader_fault(*this, pr::Request{pr::Request::Hello{false}}, false);
  EXPECT_EQ(ended.status.code, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_NE(ended.err.find("injected reader fault"), std::string::npos) << ended.err;
}

// The same rule has to hold while a stream is open, where the worker waits for a Feed.
TEST_F(TranscribeWorker, ReaderStoppedAbnormallyInTheStreamingStateEndsWithStatusOne) {
  const auto ended = reader_fault(*this, pr::Request{pr::Request::Feed{}}, true);
  EXPECT_EQ(ended.status.code, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_NE(ended.err.find("injected reader fault"), std::string::npos) << ended.err;
}

TEST_F(TranscribeWorker, ReplyToAClosedStdoutEndsWithStatusOne) {
  auto w = worker();
  // Closed before the request is sent, so the worker's first write already finds no reader. Its
  // input stays open, which leaves the failed write as the only reason to end.
  w.close_stdout();
  w.send(pr::Request{pr::Request::Hello{false}});
  const auto ended = w.finish(/*keep_stdin=*/true);
  EXPECT_EQ(ended.status.code, 1);
  // The logged error and the exit code show that the write came back as an error, where the
  // default action of SIGPIPE would have killed the process without a word.
  EXPECT_NE(ended.err.find(std::string(kLogPrefix) + "Protocol write failed: Broken pipe"),
            std::string::npos)
      << ended.err;
}

TEST_F(TranscribeWorker, DebugLevelLogsTheAllowedBackends) {
  // The level is accepted with a capital letter. With --cpu-only the logged mask is 0x1, the same
  // value that the engine's record shows as 1.
  auto w = worker(Json::object(), {"--cpu-only"}, "Debug");
  // A reply first: the end of input would end the process before start-up is through.
  EXPECT_EQ(w.ask(pr::Request{pr::Request::Hello{false}}), pr::Response{pr::Response::Hello{}});
  const auto ended = w.finish();
  EXPECT_NE(ended.err.find(
                "\x01"
                "DEBUG\tnoru_app_lib::engine_supervisor::worker\tkelvano allowed backends: 0x1\n"),
            std::string::npos)
      << ended.err;
}

// The program itself over the shipped engine: the test speech signal comes back as text.
TEST(TranscribeWorkerProgram, RunOfTheSpeechSignalGivesTheTextBack) {
  // Declared before the worker, so the folder with the model is removed only after the worker
  // object is gone.
  TempDir dir;
  const auto path = dir / "tone.gguf";
  ASSERT_TRUE(
      noru::gguf::write_gguf(path, noru::gguf::speech_model("Tone", "whisper", {"en", "de"}))
          .has_value());
  // No scenario is given here, as the shipped engine is not scripted.
  WorkerProcess w(NORU_EXE, {"--cpu-only"}, {{"NORU_TRANSCRIBE_WORKER_LOG", "warn"}});
  as<pr::Response::Loaded>(w.ask(pr::Request{pr::Request::Load{path, pr::Backend::Cpu, {}}}));

  // The text is turned into a signal at 16000 samples per second together with its language, and
  // the engine has to recover both from the samples alone.
  const auto samples = noru::speech_signal::encode_speech("Hallo Welt. Wie geht es?", "de", 16000);
  const auto& result =
      as<pr::Response::Transcript>(w.ask(pr::Request{pr::Request::Run{}}, samples));
  EXPECT_EQ(result.transcript.text, "Hallo Welt. Wie geht es?");
  EXPECT_EQ(result.transcript.language, "de");
  const auto ended = w.finish();
  EXPECT_EQ(ended.status.code, 0);
  // With the level at "warn" an empty stderr means that the whole run, from load to exit, logged
  // no warning or error.
  EXPECT_EQ(ended.err, "");
}

}  // namespace
