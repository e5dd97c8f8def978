// Model files: what the engine reads from a GGUF file written by the test writer.

#include <fstream>

#include <gtest/gtest.h>

#include "engine_support.h"

namespace kelvano_test {
namespace {

using noru::gguf::GgufFile;
using noru::gguf::Value;

// Runs with the back ends already started, since a load is refused before that. A failed SetUp
// keeps the test body from running. Each test gets its own directory, so file names may repeat
// between tests.
class KelvanoModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kelvano_init_backends_default(), KELVANO_OK); }
  TempDir dir_;
};

// Follows metadata from the file to the API: the values given to speech_model and the pairs
// appended here must come back through the model's strings, its capabilities and its feature
// queries.
TEST_F(KelvanoModel, ReadsTheSevenKeysAndItsOwn) {
  auto file =
      noru::gguf::speech_model("Tiny Whisper", "whisper", {"en", "de", "fr"}, true, true, true);
  file.metadata.emplace_back("stt.variant", Value::string("tiny.en-q8"));
  file.metadata.emplace_back("kelvano.sample_rate", Value::u32(16000));
  file.metadata.emplace_back("kelvano.timestamps", Value::u32(KELVANO_TIMESTAMPS_WORD));
  file.metadata.emplace_back("kelvano.max_audio_ms", Value::i64(30000));
  // Features are listed by name but queried by number. Long form is left out of the list, so its
  // query below must answer 0 while the two listed ones answer 1.
  file.metadata.emplace_back("kelvano.features", Value::strings({"initial_prompt", "vocabulary"}));
  Model model;
  ASSERT_EQ(load(write_model(dir_, "tiny.gguf", file), model), KELVANO_OK);

  EXPECT_STREQ(kelvano_model_arch_string(model.get()), "whisper");
  EXPECT_STREQ(kelvano_model_variant_string(model.get()), "tiny.en-q8");
  EXPECT_STREQ(kelvano_model_backend(model.get()), "CPU");
  kelvano_capabilities c;
  kelvano_capabilities_init(&c);
  ASSERT_EQ(kelvano_model_get_capabilities(model.get(), &c), KELVANO_OK);
  EXPECT_EQ(c.native_sample_rate, 16000);
  // The count is asserted, not just expected, because the next line indexes the array.
  ASSERT_EQ(c.n_languages, 3);
  EXPECT_STREQ(c.languages[1], "de");
  ASSERT_EQ(c.n_translate_target_languages, 1);
  EXPECT_STREQ(c.translate_target_languages[0], "en");
  EXPECT_EQ(c.max_timestamp_kind, KELVANO_TIMESTAMPS_WORD);
  EXPECT_TRUE(c.supports_streaming && c.supports_translate && c.supports_language_detect);
  EXPECT_FALSE(c.supports_spec_decode);
  EXPECT_EQ(c.max_audio_ms, 30000);
  EXPECT_EQ(kelvano_model_supports(model.get(), KELVANO_FEATURE_INITIAL_PROMPT), 1);
  EXPECT_EQ(kelvano_model_supports(model.get(), KELVANO_FEATURE_LONG_FORM), 0);
  EXPECT_EQ(kelvano_model_supports(model.get(), KELVANO_FEATURE_VOCABULARY), 1);

  kelvano_device_info info;
  kelvano_device_info_init(&info);
  ASSERT_EQ(kelvano_device_get_info(kelvano_model_device(model.get()), &info), KELVANO_OK);
  EXPECT_EQ(info.device_type, KELVANO_DEVICE_CPU);
  EXPECT_STREQ(info.kind, "CPU");
}

TEST_F(KelvanoModel, ReportsWhyAFileCannotBeLoaded) {
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // any load reads it.
  std::ofstream(dir_.path() / "text.gguf") << "not a model";
  auto v1 = noru::gguf::speech_model("Old", "whisper", {});
  v1.version = 1;
  // Built from an empty file because speech_model would supply the architecture, the very key this
  // case needs absent.
  GgufFile no_arch;
  no_arch.metadata.emplace_back("general.name", Value::string("Nameless"));
  auto bad_role = noru::gguf::speech_model("Odd", "whisper", {});
  bad_role.metadata.emplace_back("kelvano.role", Value::string("oracle"));
  std::string truncated =
      noru::gguf::gguf_bytes(noru::gguf::speech_model("Cut", "whisper", {"en"}));
  // Forty bytes keep the 24-byte header whole but only 16 bytes of what follows, so the counts in
  // the header promise more than the file holds.
  truncated.resize(40);
  std::ofstream(dir_.path() / "cut.gguf", std::ios::binary) << truncated;
  std::filesystem::create_directory(dir_.path() / "folder.gguf");

  // The write_model calls run while the table is built, so every file is in place before the loop
  // starts. The statuses separate a path that cannot be read as a file, bytes that do not parse, a
  // missing architecture and a known key with an unusable value.
  const struct {
    const char* name;
    std::string path;
    std::int32_t status;
  } cases[] = {
      {"missing", (dir_.path() / "absent.gguf").string(), KELVANO_ERR_FILE_NOT_FOUND},
      {"a folder", (dir_.path() / "folder.gguf").string(), KELVANO_ERR_FILE_NOT_FOUND},
      {"not GGUF", (dir_.path() / "text.gguf").string(), KELVANO_ERR_MODEL_FORMAT},
      {"version 1", write_model(dir_, "v1.gguf", v1), KELVANO_ERR_MODEL_FORMAT},
      {"truncated", (dir_.path() / "cut.gguf").string(), KELVANO_ERR_MODEL_FORMAT},
      {"no architecture", write_model(dir_, "noarch.gguf", no_arch), KELVANO_ERR_MODEL_ARCH},
      {"unknown role", write_model(dir_, "role.gguf", bad_role), KELVANO_ERR_MODEL_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    EXPECT_EQ(load(c.path, model), c.status);
    // A failed load must also leave no handle behind; the fresh Model in each round keeps an
    // earlier result from hiding one.
    EXPECT_EQ(model, nullptr);
  }
}

TEST_F(KelvanoModel, LoadsOnlyOnTheCpuBackEnd) {
  const auto path = write_model(dir_, "m.gguf", noru::gguf::speech_model("M", "parakeet", {"en"}));
  Model model;
  // The same Model serves all three loads, so the second call frees what the first one loaded. A
  // back end that is known but not available gives a different status from 9, which is refused as
  // an argument.
  EXPECT_EQ(load(path, model, KELVANO_BACKEND_CPU), KELVANO_OK);
  EXPECT_EQ(load(path, model, KELVANO_BACKEND_VULKAN), KELVANO_ERR_BACKEND);
  EXPECT_EQ(load(path, model, 9), KELVANO_ERR_INVALID_ARGUMENT);
}

TEST_F(KelvanoModel, RefusesABlockOfAnotherSize) {
  kelvano_model_load_params p;
  kelvano_model_load_params_init(&p);
  // The init call filled in the size the engine expects, so one byte less is enough to be refused.
  // The path does not exist either, and getting the size status shows that the block is checked
  // before the file.
  p.struct_size -= 1;
  kelvano_model* raw = nullptr;
  EXPECT_EQ(kelvano_model_load_file("/nonexistent", &p, &raw), KELVANO_ERR_BAD_STRUCT_SIZE);
}

TEST(KelvanoStartUp, NeedsTheBackEndsFirst) {
  // A fresh process: the back ends are process-wide.
  EXPECT_EXIT(
      {
        TempDir dir;
        Model model;
        const auto path = write_model(dir, "m.gguf", noru::gguf::speech_model("M", "whisper", {}));
        const bool before = load(path, model) == KELVANO_ERR_BACKEND && kelvano_device_count() == 0;
        const bool after = kelvano_init_backends_default() == KELVANO_OK &&
                           kelvano_device_count() == 1 && load(path, model) == KELVANO_OK;
        std::exit(before && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The refusal comes first on purpose: it must not stop a later call with an acceptable mask in the
// same process. The child's exit code carries both results, since an expectation that failed in
// the child would not reach the parent.
TEST(KelvanoStartUp, CpuOnlyMask) {
  EXPECT_EXIT(
      {
        kelvano_backend_init_params p;
        kelvano_backend_init_params_init(&p);
        p.allowed_backends = KELVANO_BACKEND_BIT_VULKAN;
        const bool refused = kelvano_init_backends_ex(&p) == KELVANO_ERR_BACKEND;
        p.allowed_backends = KELVANO_BACKEND_BIT_CPU;
        const bool cpu =
            kelvano_init_backends_ex(&p) == KELVANO_OK && kelvano_allowed_backends() == 1;
        std::exit(refused && cpu ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KelvanoGgufWriter, WritesTheHeaderAndAlignedTensorData) {
  GgufFile file;
  file.metadata.emplace_back("general.architecture", Value::string("whisper"));
  file.tensors.push_back({"w", {3}, {1.0f, 2.0f, 3.0f}});
  const auto bytes = noru::gguf::gguf_bytes(file);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 4), "GGUF");
  // The version is a little-endian 32-bit number, so its low byte comes first; the two counts
  // below are read the same way.
  EXPECT_EQ(bytes[4], 3);
  EXPECT_EQ(bytes[8], 1);   // tensors
  EXPECT_EQ(bytes[16], 1);  // metadata pairs
  EXPECT_EQ(bytes.size() % 32, 0u);
  float last = 0;
  // Three floats take 12 bytes and are padded to 32, so the tensor begins 32 bytes before the end
  // and its third value lies 8 bytes further on.
  std::memcpy(&last, bytes.data() + bytes.size() - 32 + 8, 4);
  EXPECT_EQ(last, 3.0f);
}

}  // namespace
}  // namespace kelvano_test
