// Batch runs and streaming sessions on the loaded model.

#include <functional>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "engine_supervisor/worker/worker_log.h"
#include "engine_supervisor/worker/worker_state.h"
#include "kelvano.h"
#include "kelvano_binding/run.h"

namespace noru::engine_supervisor::worker {

namespace pr = protocol;
namespace kb = kelvano_binding;

namespace {

// Sent for a request the streaming loop cannot serve; the stream itself stays open.
constexpr const char* kStreamActive = "a stream is active; finalize or reset it first";

// The engine takes sample counts as 32-bit integers. 2147483647 samples pass and one more is
// refused, so callers must ask here before they cast the size.
std::optional<kb::EngineError> too_many_samples(std::size_t count) {
  if (count <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return kb::EngineError(kb::EngineErrorKind::InvalidArgument,
                         fmt::format("length {} exceeds i32::MAX", count));
}

// For refusals made in this code, which have no engine status behind them; failed engine calls go
// through engine_failure_response instead.
pr::Response error_reply(const kb::EngineError& error) {
  return pr::Response{pr::Response::Error{error.display()}};
}

// The fields are filled by position, so this order must match the declaration of StreamUpdate. The
// engine's integer flags count as true for any nonzero value.
pr::StreamUpdate update_of(const kelvano_stream_update& u) {
  return pr::StreamUpdate{u.result_changed != 0,    u.is_final != 0,         u.revision,
                          u.input_received_ms,      u.audio_committed_ms,    u.buffered_ms,
                          u.committed_changed != 0, u.tentative_changed != 0};
}

std::int32_t commit_policy_number(pr::CommitPolicy policy) {
  switch (policy) {
    case pr::CommitPolicy::Auto: return KELVANO_COMMIT_AUTO;
    case pr::CommitPolicy::OnFinalize: return KELVANO_COMMIT_ON_FINALIZE;
    case pr::CommitPolicy::StablePrefix: return KELVANO_COMMIT_STABLE_PREFIX;
  }
  // Reached only by a value outside the enumeration. Having no default case lets the compiler warn
  // when a policy is added but not mapped.
  return KELVANO_COMMIT_AUTO;
}

// The family extension, kept here while the stream begins.
using StreamExtension =
    std::variant<std::monostate, kelvano_parakeet_stream_ext, kelvano_parakeet_buffered_stream_ext,
                 kelvano_moonshine_streaming_stream_ext, kelvano_voxtral_realtime_stream_ext>;

void overwrite(std::int32_t& field, const std::optional<std::int32_t>& option) {
  if (option) field = *option;
}

// Starts from the engine's defaults of the family and overwrites only the options given.
StreamExtension extension_of(const std::optional<pr::StreamFamilyOptions>& family) {
  // Without a family there is no extension: header_of turns this into a null pointer.
  if (!family) return std::monostate{};
  return std::visit(
      [](const auto& options) -> StreamExtension {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, pr::ParakeetStreamOptions>) {
          kelvano_parakeet_stream_ext e;
          // The init call fills the whole struct with defaults, so it must come before
          // overwrite(), which leaves a field alone when its option is empty.
          kelvano_parakeet_stream_ext_init(&e);
          overwrite(e.att_context_right, options.att_context_right);
          return e;
        } else if constexpr (std::is_same_v<T, pr::ParakeetBufferedStreamOptions>) {
          kelvano_parakeet_buffered_stream_ext e;
          kelvano_parakeet_buffered_stream_ext_init(&e);
          overwrite(e.left_ms, options.left_ms);
          overwrite(e.chunk_ms, options.chunk_ms);
          overwrite(e.right_ms, options.right_ms);
          return e;
        } else if constexpr (std::is_same_v<T, pr::MoonshineStreamingOptions>) {
          kelvano_moonshine_streaming_stream_ext e;
          kelvano_moonshine_streaming_stream_ext_init(&e);
          overwrite(e.min_decode_interval_ms, options.min_decode_interval_ms);
          return e;
        } else {
          // This branch takes whatever type the ones above did not. A new family that has both
          // fields would compile here and be sent as this extension, so give it a branch of its
          // own.
          kelvano_voxtral_realtime_stream_ext e;
          kelvano_voxtral_realtime_stream_ext_init(&e);
          overwrite(e.num_delay_tokens, options.num_delay_tokens);
          overwrite(e.min_decode_interval_ms, options.min_decode_interval_ms);
          return e;
        }
      },
      family->value);
}

// The result points into the argument, so the variant must stay alive and unmoved for as long as
// the engine may read it.
const kelvano_ext_header* header_of(const StreamExtension& extension) {
  return std::visit(
      [](const auto& e) -> const kelvano_ext_header* {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return nullptr;
        } else {
          return &e.header;
        }
      },
      extension);
}

// Ends the stream whatever ends the streaming state: reset under the lock, mark cleared.
struct StreamGuard {
  // serve_stream works on this member's owns_mark by reference, so the destructor sees whether the
  // model's mark was already given up.
  kb::EngineStream stream;
  ~StreamGuard() { kb::end_stream(stream); }
};

}  // namespace

// Bad options and oversized input are refused before the model is locked. Inside the lock, an
// empty status means a stream held the model and the engine was not called, which keeps Busy apart
// from the engine's own failures.
pr::Response Worker::batch_run(const pr::Request::Run& request, std::span<const float> samples) {
  auto params = kb::RunParams::from_options(request.options);
  if (!params) return engine_failure_response(params.error());
  if (auto refused = too_many_samples(samples.size())) return error_reply(*refused);

  const auto& session = loaded_->session;
  const auto status =
      session.model().with_lock([&](kb::ModelState& state) -> std::optional<std::int32_t> {
        if (state.stream_active) return std::nullopt;
        // The cast keeps the value because too_many_samples has already bounded the count.
        return kelvano_run(session.native(), samples.data(),
                           static_cast<std::int32_t>(samples.size()), params->get());
      });
  if (!status)
    return error_reply(
        kb::EngineError(kb::EngineErrorKind::Busy,
                        "a stream is active on this model; finish or drop it before run()"));
  if (*status != KELVANO_OK)
    return engine_failure_response(kb::EngineError::from_status(*status, "run"));
  return pr::Response{pr::Response::Transcript{kb::read_transcript(session.native())}};
}

// Begins a stream, confirms it with Ok and hands over to serve_stream. If the stream cannot begin,
// the reply says why and the result is Continue, so the main loop carries on; WriteFailed means a
// reply could not be sent.
Next Worker::stream(const pr::Request::StreamBegin& request) {
  // Logged once the stream has been left, as the reset comes first.
  std::optional<std::string> write_failure;
  auto write_in_stream = [&](const pr::Response& reply) {
    auto written = write(reply);
    if (!written) write_failure = written.error().message;
    return written.has_value();
  };
  // Used while no stream is open, so a write failure can be logged at once.
  auto reply_outside = [&](const pr::Response& reply) {
    if (auto written = write(reply); !written) {
      NORU_ERROR(kWorkerLogTarget, "Protocol write failed: {}", written.error().message);
      return Next::WriteFailed;
    }
    return Next::Continue;
  };

  const auto& session = loaded_->session;
  auto params = kb::RunParams::from_options(request.run);
  if (!params) return reply_outside(engine_failure_response(params.error()));
  kelvano_stream_params stream_params;
  kelvano_stream_params_init(&stream_params);
  stream_params.commit_policy = commit_policy_number(request.stream.commit_policy);
  stream_params.stable_prefix_agreement_n = request.stream.stable_prefix_agreement_n;
  // Must outlive kelvano_stream_begin, because stream_params.ext points into it.
  const auto extension = extension_of(request.stream.family);
  stream_params.ext = header_of(extension);

  const auto status =
      session.model().with_lock([&](kb::ModelState& state) -> std::optional<std::int32_t> {
        // The mark is tested and set under one hold of the lock; releasing it in between would let
        // two streams begin on the same model.
        if (state.stream_active) return std::nullopt;
        const auto begun = kelvano_stream_begin(session.native(), params->get(), &stream_params);
        // Set only on success, so a failed begin leaves the model free for the next request.
        if (begun == KELVANO_OK) state.stream_active = true;
        return begun;
      });
  if (!status)
    return reply_outside(error_reply(
        kb::EngineError(kb::EngineErrorKind::Busy, "a stream is already active on this model")));
  if (*status != KELVANO_OK)
    return reply_outside(
        engine_failure_response(kb::EngineError::from_status(*status, "stream begin")));

  // The lambda bounds the life of the guard: the stream is ended when it returns, before the write
  // failure is logged below.
  const Next next = [&] {
    StreamGuard guard{kb::EngineStream{session.model(), session.native(), true}};
    // The supervisor is gone; there is nobody to tell.
    if (!write(pr::Response{pr::Response::Ok{}})) return Next::WriteFailed;
    return serve_stream(guard.stream.owns_mark, write_in_stream);
  }();
  if (write_failure)
    NORU_ERROR(kWorkerLogTarget, "Protocol write failed during stream: {}", *write_failure);
  return next;
}

// Serves requests one at a time until the stream is finalized or reset, the queue closes or a
// write fails. `owns_mark` says whether this stream still holds the model's active mark; it turns
// false once the mark is cleared here, so that a mark set later by another stream is not cleared
// by mistake.
Next Worker::serve_stream(bool& owns_mark,
                          const std::function<bool(const pr::Response&)>& write_in_stream) {
  const auto& session = loaded_->session;
  for (;;) {
    auto item = requests_.recv().value;
    if (!item) return Next::QueueClosed;
    auto& value = item->request.value;

    if (std::holds_alternative<pr::Request::Feed>(value)) {
      pr::Response reply;
      if (auto refused = too_many_samples(item->samples.size())) {
        // The engine never sees the oversized block, and the stream goes on with the next request.
        reply = error_reply(*refused);
      } else {
        kelvano_stream_update update;
        kelvano_stream_update_init(&update);
        std::int32_t state = 0;
        const auto fed = session.model().with_lock([&](kb::ModelState& model_state) {
          const auto s =
              kelvano_stream_feed(session.native(), item->samples.data(),
                                  static_cast<std::int32_t>(item->samples.size()), &update);
          // Read under the same lock as the feed, so the state belongs to this feed.
          state = kelvano_stream_get_state(session.native());
          // A feed can end the stream by itself. The mark is then released at once, yet the loop
          // goes on, so a Finalize or StreamReset that follows is still answered.
          if (state == KELVANO_STREAM_ENDED && owns_mark) model_state.stream_active = false;
          return s;
        });
        if (state == KELVANO_STREAM_ENDED) owns_mark = false;
        if (fed != KELVANO_OK) {
          reply = engine_failure_response(kb::EngineError::from_status(fed, "stream feed"));
        } else {
          pr::Response::Fed out{update_of(update), std::nullopt};
          // The text is read and sent only if this feed changed it; otherwise it stays empty and
          // the update alone goes out.
          if (out.update.committed_changed || out.update.tentative_changed)
            out.text = kb::read_stream_text(session.native());
          reply = pr::Response{std::move(out)};
        }
      }
      // Frees the samples before a write that may block. `value` refers into the item and must not
      // be used after this.
      item.reset();
      if (!write_in_stream(reply)) return Next::WriteFailed;
      continue;
    }

    if (const auto* finalize = std::get_if<pr::Request::Finalize>(&value)) {
      kelvano_stream_update update;
      kelvano_stream_update_init(&update);
      const auto finished = session.model().with_lock([&](kb::ModelState& model_state) {
        const auto s = kelvano_stream_finalize(session.native(), &update);
        // Cleared even when finalizing fails, since the loop is left either way.
        if (owns_mark) model_state.stream_active = false;
        return s;
      });
      owns_mark = false;
      pr::Response reply;
      if (finished != KELVANO_OK) {
        reply = engine_failure_response(kb::EngineError::from_status(finished, "stream finalize"));
      } else {
        pr::Response::Finalized out{update_of(update), {}, std::nullopt};
        // The language comes from the full transcript, so that is read only when the request asks
        // for it.
        if (finalize->want_language) out.language = kb::read_transcript(session.native()).language;
        out.text = kb::read_stream_text(session.native());
        reply = pr::Response{std::move(out)};
      }
      // Must come after want_language is read, as `finalize` points into the item.
      item.reset();
      if (!write_in_stream(reply)) return Next::WriteFailed;
      return Next::Continue;
    }

    if (std::holds_alternative<pr::Request::StreamReset>(value)) {
      // The engine's reset and the clearing of the mark share one lock, so no other stream can
      // begin between them.
      session.model().with_lock([&](kb::ModelState& model_state) {
        kelvano_stream_reset(session.native());
        if (owns_mark) model_state.stream_active = false;
      });
      owns_mark = false;
      if (!write_in_stream(pr::Response{pr::Response::Ok{}})) return Next::WriteFailed;
      return Next::Continue;
    }

    // What remains, such as a Load or a Run, is refused without ending the stream; its payload is
    // freed before the reply is written.
    item.reset();
    if (!write_in_stream(pr::Response{pr::Response::Error{kStreamActive}}))
      return Next::WriteFailed;
  }
}

}  // namespace noru::engine_supervisor::worker
