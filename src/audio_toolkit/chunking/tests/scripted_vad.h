#pragma once
// A voice-activity back end whose speech probability is a function of the sample position,
// for driving the chunker through pauses of known lengths. A test can make its creation or
// a call fail.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio_toolkit/chunking/chunker.h"

namespace noru::test_support {

// 25 ms: one second is 40 frames, so the scripts' whole seconds fall on frame edges.
inline constexpr std::uint32_t kScriptedFrame = 400;

class ScriptedVad final : public vad::VadBackendDetector {
 public:
  using Script = std::function<float(std::uint64_t sample)>;
  // What the test reads and sets, shared with every detector the factory makes.
  struct Log {
    int created = 0;
    bool fail_factory = false;
    int fail_call = 0;  // the speech_probabilities call that fails (1-based); 0: none
    int calls = 0;
    std::vector<float> last_call;
  };

  ScriptedVad(Script script, Log& log) : script_(std::move(script)), log_(log) {}

  Result<std::vector<float>> speech_probabilities(std::span<const float> samples) override {
    if (++log_.calls == log_.fail_call)
      return tl::unexpected(Error{ErrorKind::Io, "scripted failure", {}});
    log_.last_call.assign(samples.begin(), samples.end());
    std::vector<float> p;
    for (std::size_t at = 0; at + kScriptedFrame <= samples.size(); at += kScriptedFrame) {
      p.push_back(script_(next_));
      next_ += kScriptedFrame;
    }
    return p;
  }
  Result<vad::VadFrame> push_frame(std::span<const float>) override { return vad::Noise{}; }
  std::uint32_t frame_size() const override { return kScriptedFrame; }
  void reset() override { next_ = 0; }

 private:
  Script script_;
  Log& log_;
  std::uint64_t next_ = 0;  // where the next frame lies in the stream
};

inline chunking::VadFactory scripted_vad_factory(ScriptedVad::Script script,
                                                 ScriptedVad::Log& log) {
  return [script = std::move(script), &log]() -> Result<std::unique_ptr<vad::VadBackendDetector>> {
    if (log.fail_factory) return tl::unexpected(Error{ErrorKind::NotFound, "scripted failure", {}});
    ++log.created;
    return std::make_unique<ScriptedVad>(script, log);
  };
}

}  // namespace noru::test_support
