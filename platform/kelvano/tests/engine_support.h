/*
 * Sets up what an engine test needs: a private directory, a GGUF file written into it, a model
 * loaded from that file, a session on the model and the text of one run. The unique_ptr aliases
 * free the C handles, so a test that returns early on a failed assertion still releases them.
 * Locals are destroyed in reverse order, so a Session declared after its Model is freed first.
 */
#pragma once
// Helpers for the engine's tests: handles that free themselves, model files, resampling.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "kelvano.h"

namespace kelvano_test {

struct ModelFree {
  void operator()(kelvano_model* m) const { kelvano_model_free(m); }
};
struct SessionFree {
  void operator()(kelvano_session* s) const { kelvano_session_free(s); }
};
using Model = std::unique_ptr<kelvano_model, ModelFree>;
using Session = std::unique_ptr<kelvano_session, SessionFree>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvano-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string write_model(const TempDir& dir, const std::string& name,
                               const noru::gguf::GgufFile& file) {
  const auto path = (dir.path() / name).string();
  // ASSERT_TRUE would not compile here, as it needs a function that returns void.
  EXPECT_TRUE(noru::gguf::write_gguf(path, file).has_value());
  return path;
}

inline std::int32_t load(const std::string& path, Model& out,
                         std::int32_t backend = KELVANO_BACKEND_AUTO) {
  kelvano_model_load_params p;
  kelvano_model_load_params_init(&p);
  p.backend = backend;
  kelvano_model* raw = nullptr;
  const auto status = kelvano_model_load_file(path.c_str(), &p, &raw);
  // The reset also frees a model that `out` held from an earlier load, even when this load fails.
  out.reset(raw);
  return status;
}

inline Session open_session(kelvano_model* model) {
  kelvano_session_params p;
  kelvano_session_params_init(&p);
  kelvano_session* raw = nullptr;
  EXPECT_EQ(kelvano_session_init(model, &p, &raw), KELVANO_OK);
  return Session(raw);
}

// Band-limited resampling by a windowed sinc, as a capture path would do it.
inline std::vector<float> resample(const std::vector<float>& in, double from, double to) {
  const double ratio = to / from;
  const double cutoff = std::min(1.0, ratio) * 0.9;  // of the lower Nyquist
  constexpr int kHalf = 32;
  std::vector<float> out(static_cast<std::size_t>(in.size() * ratio));
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double t = n / ratio;
    const auto centre = static_cast<long>(std::floor(t));
    double acc = 0;
    // Downsampling widens the kernel: from 32000 to 16000 the ratio is 0.5, the cutoff 0.45 and
    // the reach 32 * 2 = 64 input samples a side.
    for (long k = centre - kHalf * static_cast<long>(1 / std::min(1.0, ratio));
         k <= centre + kHalf * static_cast<long>(1 / std::min(1.0, ratio)); ++k) {
      // Samples beyond either end count as silence.
      if (k < 0 || k >= static_cast<long>(in.size())) continue;
      const double x = (t - k) * cutoff;
      const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double w =
          0.5 + 0.5 * std::cos(std::numbers::pi * (t - k) * std::min(1.0, ratio) / (kHalf + 1));
      acc += in[static_cast<std::size_t>(k)] * sinc * w * cutoff;
    }
    out[n] = static_cast<float>(acc);
  }
  return out;
}

inline std::string transcribe(kelvano_session* s, const std::vector<float>& samples) {
  kelvano_run_params p;
  kelvano_run_params_init(&p);
  EXPECT_EQ(kelvano_run(s, samples.data(), static_cast<std::int32_t>(samples.size()), &p),
            KELVANO_OK);
  // The text is copied into the returned string, so later calls on the session cannot change it.
  return kelvano_full_text(s);
}

}  // namespace kelvano_test
