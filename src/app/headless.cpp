/*
 * Runs the one-shot commands and turns their outcome into exit status 0, 1 or 2. The guarded entry
 * calls run_headless, which tries the listings before the transcription and reaches the managers'
 * work through HeadlessPorts. Transcription checks the WAV header and the model choice before it
 * loads the model, reads the samples after that, then times the runs. Results are printed to one
 * stream as text or, for models and transcription, as JSON; errors go to the other.
 */
#include "app/headless.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/audio/wav_header.h"
#include "core/error/error.h"
#include "core/format/debug.h"
#include "core/json/json.h"

namespace noru {
namespace {

namespace protocol = engine_supervisor::protocol;

constexpr int kSucceeded = 0;
// The work itself failed: listing devices, loading the model, transcribing, or an exception that
// escaped.
constexpr int kFailed = 1;
constexpr int kRefused = 2;  // the input file or the model choice

constexpr std::uint32_t kSampleRate = audio::kPipelineRate;

template <class... Args>
void print_line(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stream, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void print_error(const HeadlessPorts& ports, fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(ports.err, "error: {}\n", fmt::format(format, std::forward<Args>(args)...));
}

// No list at all is a failure, while an empty list is an ordinary answer with status 0.
int list_devices(const HeadlessPorts& ports) {
  const std::optional<std::vector<protocol::DeviceInfo>> devices = ports.list_devices();
  if (!devices) {
    print_error(ports, "compute devices could not be listed (see the log for why)");
    return kFailed;
  }
  if (devices->empty()) {
    print_line(ports.out, "No kelvano-binding compute devices registered.");
    return kSucceeded;
  }
  print_line(ports.out, "kelvano-binding compute devices:");
  // Memory is divided down to whole units of 1024 * 1024 bytes, so 8589934592 bytes print as
  // 8192MB. A device without an index shows "-", and one without a description shows its name.
  for (const protocol::DeviceInfo& d : *devices)
    print_line(ports.out, "  index={} kind={} name={} vram={}MB",
               d.index ? fmt::to_string(*d.index) : "-", d.kind,
               d.description.empty() ? d.name : d.description, d.memory_total / (1024 * 1024));
  return kSucceeded;
}

// Code points, as the ids are padded by characters rather than bytes.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is the bytes C3 A9, and
    // only C3 is counted.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The compact writer's values and keys, laid out one key or element per line with an indent of
// two spaces per level and ": " after each key; empty containers stay "[]" and "{}".
class PrettyWriter final : public json::Sink {
 public:
  void null() override {
    scalar([](json::Writer& w) { w.null(); });
  }
  void boolean(bool value) override {
    scalar([&](json::Writer& w) { w.boolean(value); });
  }
  void u64(std::uint64_t value) override {
    scalar([&](json::Writer& w) { w.u64(value); });
  }
  void i64(std::int64_t value) override {
    scalar([&](json::Writer& w) { w.i64(value); });
  }
  void f32(float value) override {
    scalar([&](json::Writer& w) { w.f32(value); });
  }
  void f64(double value) override {
    scalar([&](json::Writer& w) { w.f64(value); });
  }
  void string(std::string_view value) override {
    scalar([&](json::Writer& w) { w.string(value); });
  }
  // Written as an ordinary item first, which gives it the comma and the new line; the flag set
  // afterwards keeps its value on the same line.
  void key(std::string_view name) override {
    string(name);
    out_ += ": ";
    after_key_ = true;
  }
  void begin_object() override { open('{'); }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }

  std::string take() { return std::move(out_); }

 private:
  template <class Write>
  void scalar(Write&& write) {
    start_item();
    // A fresh compact writer for each scalar, so escaping and number formatting match the compact
    // output while the layout stays with this class.
    json::Writer writer;
    write(writer);
    out_ += writer.text();
  }
  // A key's value goes on the key's line; anything else inside a container on a line of its own.
  void start_item() {
    // The exchange clears the flag even on the early return, so it covers one value. With no
    // container open there is nothing to separate either.
    if (std::exchange(after_key_, false) || has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    new_line();
  }
  void open(char bracket) {
    start_item();
    out_ += bracket;
    has_items_.push_back(false);
  }
  void close(char bracket) {
    const bool had_items = has_items_.back();
    // Popped before the new line, so the bracket is indented at its parent's level: an outermost
    // array of 1 and 2 takes four lines, with both brackets at the margin.
    has_items_.pop_back();
    if (had_items) new_line();
    out_ += bracket;
  }
  void new_line() {
    out_ += '\n';
    out_.append(2 * has_items_.size(), ' ');
  }

  std::string out_;
  std::vector<bool> has_items_;  // one per open container
  bool after_key_ = false;
};

int list_models(const CliArgs& args, const HeadlessPorts& ports) {
  const std::vector<ModelInfo> models = ports.list_models();
  // Decided before the empty check, so JSON output does not get the plain sentence for no models.
  if (args.json) {
    PrettyWriter writer;
    json::write_value(writer, models);
    print_line(ports.out, "{}", writer.take());
    return kSucceeded;
  }
  if (models.empty()) {
    print_line(ports.out, "No models available.");
    return kSucceeded;
  }
  // Ids come from file names and names from the files' metadata: either may hold a line break
  // or an escape sequence, which must neither split a model's line nor reach the terminal.
  std::vector<std::string> ids;
  // Measured on the escaped ids, since those are printed. With the ids "base" and "large-v3" the
  // width is 8 and "base" gets 4 spaces of padding.
  std::size_t width = 0;
  for (const ModelInfo& m : models) {
    ids.push_back(format::escaped(m.id));
    width = std::max(width, char_count(ids.back()));
  }
  print_line(ports.out, "Available models (✓ = installed):");
  for (std::size_t i = 0; i < models.size(); ++i) {
    const ModelInfo& m = models[i];
    print_line(ports.out, "  {}  {}{}  {}{}", m.is_downloaded ? "✓" : " ", ids[i],
               std::string(width - char_count(ids[i]), ' '), format::escaped(m.name),
               m.is_recommended ? "  [recommended]" : "");
  }
  return kSucceeded;
}

// Takes the tick count as nanoseconds and drops the fraction: 1,999,999 gives 1. A clock that
// stood still or went back gives 0, as a negative count would wrap in the unsigned cast.
std::uint64_t whole_ms(Clock::time_point start, Clock::time_point end) {
  const auto nanos = (end - start).count();
  return nanos <= 0 ? 0 : static_cast<std::uint64_t>(nanos) / 1'000'000;
}

// Needs `args.transcribe_file` set, which run_headless checks. The cheap refusals come first, then
// the load, the samples and the runs; nothing reaches `out` until every run has succeeded.
int transcribe_file(const CliArgs& args, const HeadlessPorts& ports) {
  const std::string path = args.transcribe_file->string();
  Result<WavFile> file = open_wav_file(*args.transcribe_file);
  // A failed open hands its error on here, so both failures share one message and status.
  Result<WavHeader> header = file ? read_wav_header(file->get()) : tl::unexpected(file.error());
  if (!header) {
    print_error(ports, "cannot open {}: {}", path, header.error().message);
    return kRefused;
  }
  const WavFormat& format = header->format;
  if (format.sample_rate != kSampleRate || format.channels != 1 || format.bits_per_sample != 16 ||
      format.sample_format != WavSampleFormat::Int) {
    print_error(ports, "expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}",
                format.sample_rate, format.channels, format.bits_per_sample,
                format.sample_format == WavSampleFormat::Int ? "Int" : "Float");
    return kRefused;
  }
  const std::string model = args.model ? *args.model : ports.selected_model();
  if (model.empty()) {
    print_error(ports, "no model selected (pass --model or pick one in the app)");
    return kRefused;
  }
  // Only for the report; the load gets the optional index itself.
  const std::string device =
      args.device_index ? fmt::format("index {}", *args.device_index) : "settings";

  const Clock& clock = ports.clock != nullptr ? *ports.clock : system_clock();
  const Clock::time_point load_start = clock.now();
  if (Status loaded = ports.load_model(model, args.device_index); !loaded) {
    print_error(ports, "load_model('{}') failed: {}", model, loaded.error().message);
    return kFailed;
  }
  const std::uint64_t load_ms = whole_ms(load_start, clock.now());
  // Stays unset when the model's info is missing or names no backend; the text report then prints
  // "?".
  std::optional<std::string> backend;
  if (auto info = ports.loaded_model_info(); info && !info->backend.empty())
    backend = info->backend;

  // Only now the samples: the data chunk may be gigabytes, and a model that is not there
  // should be told at once, not after the whole chunk was held in memory.
  const Result<audio::PipelineSamples> samples =
      read_pcm16_samples(file->get(), header->data_bytes);
  if (!samples) {
    print_error(ports, "failed to read {}: {}", path, samples.error().message);
    return kRefused;
  }
  file->reset();
  // One channel, so this is samples over rate: 48,000 samples at 16 kHz are 3 seconds.
  const double audio_secs = static_cast<double>(samples->size()) / kSampleRate;

  // A missing or zero repeat count becomes 1, so `run_ms` has an element for the minimum below.
  const std::uint64_t runs = std::max<std::uint64_t>(args.repeat.value_or(1), 1);
  std::vector<std::uint64_t> run_ms;
  std::string text;
  for (std::uint64_t k = 1; k <= runs; ++k) {
    // The manager may have unloaded an idle model between runs; the reload is not timed.
    if (!ports.loaded_model_info()) {
      // Same model and device index as the first load, whose time `load_ms` keeps.
      if (Status loaded = ports.load_model(model, args.device_index); !loaded) {
        print_error(ports, "reload before run {} failed: {}", k, loaded.error().message);
        return kFailed;
      }
    }
    const Clock::time_point start = clock.now();
    Result<std::string> result = ports.transcribe(start, *samples);
    const Clock::time_point end = clock.now();
    if (!result) {
      print_error(ports, "transcribe failed: {}", result.error().message);
      return kFailed;
    }
    run_ms.push_back(whole_ms(start, end));
    // Each run replaces the text, so the report shows the last run's transcript, which need not be
    // the fastest run's.
    text = std::move(*result);
  }

  const std::uint64_t best_ms = *std::min_element(run_ms.begin(), run_ms.end());
  // Seconds of audio per second of work, so higher is faster: 3 seconds with a best run of 500 ms
  // give 6.0. A best time of 0 ms reports 0.0 rather than dividing by zero.
  const double rtf = best_ms == 0 ? 0.0 : audio_secs / (static_cast<double>(best_ms) / 1000.0);
  if (!args.json) {
    print_line(ports.out,
               "model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x", model,
               device, backend.value_or("?"), audio_secs, load_ms, best_ms, rtf);
    print_line(ports.out, "text: {}", text);
    return kSucceeded;
  }
  // One compact line with the keys in alphabetical order; `transcribe_ms` holds every run's time
  // in run order.
  json::Writer out;
  out.begin_object();
  out.key("audio_secs");
  out.f64(audio_secs);
  out.key("best_ms");
  out.u64(best_ms);
  out.key("bound_backend");
  json::write_value(out, backend);
  out.key("load_ms");
  out.u64(load_ms);
  out.key("model");
  out.string(model);
  out.key("requested_device");
  out.string(device);
  out.key("rtf");
  out.f64(rtf);
  out.key("text");
  out.string(text);
  out.key("transcribe_ms");
  json::write_value(out, run_ms);
  out.end_object();
  print_line(ports.out, "{}", out.text());
  return kSucceeded;
}

}  // namespace

// A failed listing ends the job before the transcription; with no option given the status is 0.
int run_headless(const CliArgs& args, const HeadlessPorts& ports) {
  const bool transcribes = args.transcribe_file.has_value();
  if (args.list_devices) {
    if (const int status = list_devices(ports); status != kSucceeded || !transcribes) return status;
  }
  if (args.list_models) {
    if (const int status = list_models(args, ports); status != kSucceeded || !transcribes)
      return status;
  }
  return transcribes ? transcribe_file(args, ports) : kSucceeded;
}

int run_headless_guarded(const CliArgs& args, const HeadlessPorts& ports,
                         const std::function<void()>& unload) {
  int status = kFailed;
  // Optional because an exception's message may be empty: an empty string still means that one was
  // caught.
  std::optional<std::string> panic;
  try {
    status = run_headless(args, ports);
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    panic = std::string();
  }
  if (panic) {
    status = kFailed;
    print_error(ports, "headless transcription panicked: {}",
                panic->empty() ? "unknown panic" : *panic);
  }
  // After the handlers, so it runs both on an ordinary return and after a caught exception.
  if (unload) unload();
  std::fflush(ports.out);
  std::fflush(ports.err);
  return status;
}

}  // namespace noru
