/*
 * Splits a worker's standard error into lines, logs each one and remembers the latest.
 * forward_worker_stderr gathers bytes until a line feed; handle_line then makes text of them,
 * tries to read a structured record, logs the result either way and adds the line to the shared
 * tail. The tail's guard lets one thread append while another copies, and take_native_output
 * filters such a copy, leaving the tail as it was.
 */
#include "engine_supervisor/native_output.h"

#include <array>
#include <span>

#include "core/utf/utf.h"

namespace noru::engine_supervisor {
namespace {

constexpr std::string_view kWorkerTarget = "transcribe_worker";
constexpr std::size_t kReadBuffer = 8192;

// Lowers only the ASCII capitals of `a`; `b` is compared as it stands and so must already be
// lower-case, as the names in kLevels are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

log::Level level_from_name(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, log::Level>, 5> kLevels = {{
      {"error", log::Level::Error},
      {"warn", log::Level::Warn},
      {"info", log::Level::Info},
      {"debug", log::Level::Debug},
      {"trace", log::Level::Trace},
  }};
  for (const auto& [text, level] : kLevels) {
    if (equals_ignoring_case(name, text)) return level;
  }
  return log::Level::Info;
}

void handle_line(std::string_view raw, NativeOutputTail& tail) {
  std::string line = stderr_line_text(raw);
  if (auto record = parse_worker_log_line(line)) {
    NORU_LOG(record->level, kWorkerTarget, "[{}] {}", record->target, record->message);
  } else {
    NORU_INFO(kWorkerTarget, "{}", line);
  }
  // The push comes last because it moves the line away, and the log call for native output still
  // reads it.
  tail.push(std::move(line));
}

}  // namespace

void NativeOutputTail::push(std::string line) {
  lines_.with(
      [&](std::deque<std::string>& lines) {
        // Dropping before adding holds the limit: with 64 lines kept, the 65th pushes out the
        // oldest.
        if (lines.size() == kNativeOutputLines) lines.pop_front();
        lines.push_back(std::move(line));
      },
      OnPoison::recover());
}

std::vector<std::string> NativeOutputTail::lines() const {
  return lines_.with(
      [](const std::deque<std::string>& lines) {
        return std::vector<std::string>(lines.begin(), lines.end());
      },
      OnPoison::recover());
}

std::vector<std::string> take_native_output(const NativeOutputTail& tail) {
  std::vector<std::string> out;
  for (auto& line : tail.lines()) {
    if (line.empty() || line.front() != '\x01') out.push_back(std::move(line));
  }
  return out;
}

std::optional<WorkerLogLine> parse_worker_log_line(std::string_view line) {
  if (line.empty() || line.front() != '\x01') return std::nullopt;
  std::string_view rest = line.substr(1);
  std::size_t first = rest.find('\t');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two tabs separate, so a message may hold tabs: "WARN\tload\ta\tb" after the
  // 0x01 gives Warn, target "load" and message "a\tb".
  std::size_t second = rest.find('\t', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  WorkerLogLine record;
  record.level = level_from_name(rest.substr(0, first));
  record.target = std::string(rest.substr(first + 1, second - first - 1));
  record.message = std::string(rest.substr(second + 1));
  return record;
}

std::string stderr_line_text(std::string_view raw) {
  std::string text = utf::decode_lossy(raw);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void forward_worker_stderr(PipeReader pipe, Sender<StderrDone> done,
                           std::shared_ptr<NativeOutputTail> tail) {
  std::array<char, kReadBuffer> buffer;
  std::string line;
  bool is_cut = false;  // past the limit: drop bytes until the line feed
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      std::size_t lf = chunk.find('\n');
      std::string_view piece = chunk.substr(0, lf);
      if (!is_cut) {
        // `line` never outgrows the limit, so this cannot wrap. With 65,530 bytes held and a piece
        // of 10, room is 6: six bytes are added and the line is cut.
        std::size_t room = kStderrLineLimit - line.size();
        line.append(piece.substr(0, room));
        is_cut = piece.size() > room;
      }
      if (lf == std::string_view::npos) break;
      handle_line(line, *tail);
      line.clear();
      is_cut = false;
      chunk.remove_prefix(lf + 1);
    }
  }
  // A last line without a line feed still counts.
  if (!line.empty()) handle_line(line, *tail);
  // The signal follows the last push, so whoever waits for it finds the tail complete.
  pipe.close();
  done.send(StderrDone{});
  done.reset();
}

}  // namespace noru::engine_supervisor
