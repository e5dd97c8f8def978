// Model loading, capabilities and the device list through the scripted engine.

#include "kelvano_binding/model.h"

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "scripted.h"

namespace kelvano_binding {
namespace {

using testing::json;
using testing::ScriptedEngine;

// Holds the scripted engine for the tests that load models, and writes a small model file for
// those that need a real path.
class BindingModel : public ::testing::Test {
 protected:
  // The file goes into the engine's own directory, and a failed write is reported as a test
  // failure here, before the load.
  std::string model_file() {
    const auto path = engine_.dir() / "m.gguf";
    EXPECT_TRUE(noru::gguf::write_gguf(path, noru::gguf::speech_model("M", "whisper", {"en", "de"}))
                    .has_value());
    return path.string();
  }

  ScriptedEngine engine_;
};

TEST_F(BindingModel, LoadPassesTheBackendsEngineNumberDeviceAndFlag) {
  // The "*" entry answers status 0 for any path, since the model file's directory isn't known when
  // the script is written.
  engine_.script({{"devices",
                   {{{"name", "CPU"}, {"kind", "CPU"}, {"type", 0}},
                    {{"name", "GPU"}, {"kind", "Vulkan"}, {"type", 1}}}},
                  {"load", {{"*", 0}}}});
  engine_.start_backends();
  const auto path = model_file();
  const auto devices = list_engine_devices();
  ASSERT_EQ(devices.size(), 2u);

  // The engine's numbers don't follow the order of this table, for example CpuAccel is 4 but Metal
  // is 2, so the mapping is checked entry by entry.
  const struct {
    Backend backend;
    std::int32_t number;
  } cases[] = {{Backend::Auto, 0},  {Backend::Cpu, 1},    {Backend::CpuAccel, 4},
               {Backend::Metal, 2}, {Backend::Vulkan, 3}, {Backend::Cuda, 5},
               {Backend::Rocm, 6}};
  for (const auto& c : cases) EXPECT_EQ(engine_backend_number(c.backend), c.number);

  // Default options give backend 0 and a null device, which are checked in loads[0]; the second
  // load names both.
  ASSERT_TRUE(Model::load(path, {}).has_value());
  ASSERT_TRUE(Model::load(path, {.device = devices[1], .flags = 0, .backend = Backend::Vulkan})
                  .has_value());
  const auto loads = engine_.calls("kelvano_model_load_file");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0]["backend"], 0);
  EXPECT_EQ(loads[0]["device"], nullptr);
  EXPECT_EQ(loads[1]["backend"], 3);
  // The device is recorded by its position in the engine's list, so devices[1], the GPU, shows as
  // 1.
  EXPECT_EQ(loads[1]["device"], 1);
  EXPECT_EQ(loads[1]["flags"], 0);
}

TEST_F(BindingModel, LoadFailuresByStatus) {
  // Only three paths are scripted, because the other two cases in the table are refused by the
  // binding itself.
  engine_.script(
      {{"load", {{"/models/gone.gguf", 3}, {"/models/bad.gguf", 5}, {"/models/gpu.gguf", 8}}}});
  engine_.start_backends();
  const struct {
    std::string path;
    EngineErrorKind kind;
    std::string display;
  } cases[] = {
      {"/models/gone.gguf", EngineErrorKind::ModelFileNotFound,
       "model file not found: load /models/gone.gguf: file not found (status 3)"},
      {"/models/bad.gguf", EngineErrorKind::ModelLoad,
       "model load failed: load /models/bad.gguf: unsupported model architecture (status 5)"},
      {"/models/gpu.gguf", EngineErrorKind::Backend,
       "backend error: load /models/gpu.gguf: backend failure (status 8)"},
      {"/models/\xff.gguf", EngineErrorKind::InvalidArgument,
       "invalid argument: non-UTF-8 path: /models/\xEF\xBF\xBD.gguf"},
      {std::string("/models/a\0b", 11), EngineErrorKind::Nul,
       "string contains an interior NUL byte: nul byte found in provided data at position: 9"},
  };
  // Each failure names its path as context. The path with an invalid byte is shown with U+FFFD in
  // its place, and the NUL in "/models/a\0b" is at 9, after the eight characters of "/models/" and
  // the "a".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const auto got = Model::load(c.path, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().display(), c.display);
  }
  // The two refused paths never reached the engine.
  EXPECT_EQ(engine_.calls("kelvano_model_load_file").size(), 3u);
}

// The hint is added when a backend failure meets an empty device list. The same status 8 in
// LoadFailuresByStatus, where the list isn't scripted as empty, gets the plain message.
TEST_F(BindingModel, ABackendFailureWithoutDevicesGetsTheStartUpHint) {
  engine_.script({{"devices", json::array()}, {"load", {{"*", 8}}}});
  engine_.start_backends();
  const auto got = Model::load("/m.gguf", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), EngineErrorKind::Backend);
  EXPECT_EQ(
      got.error().message(),
      "load /m.gguf: backend failure (status 8); dynamic-backends builds require backend modules "
      "to be loaded before model load. Call kelvano_binding::init_backends_default() when modules "
      "are bundled next to libkelvano, or init_backends(dir) for a custom provider directory.");
}

// Copies of a Model share one engine model, which is freed once, when the last of them goes.
TEST_F(BindingModel, TheLastCopyFreesTheModel) {
  engine_.script(json::object());
  engine_.start_backends();
  auto model = Model::load(model_file(), {});
  ASSERT_TRUE(model.has_value());
  {
    Model copy = *model;
    // Overwriting the expected with an error destroys the Model inside it, so from here only
    // `copy` keeps the engine model alive.
    model = tl::unexpected(EngineError(EngineErrorKind::Other, "gone"));
    EXPECT_TRUE(engine_.calls("kelvano_model_free").empty());
  }
  EXPECT_EQ(engine_.calls("kelvano_model_free").size(), 1u);
}

// Odd engine data is softened instead of failing the call: a null entry becomes "", an invalid
// byte becomes U+FFFD, and a timestamp kind of 7, outside 0 to 4, becomes None.
TEST_F(BindingModel, CapabilitiesWithNullArraysAndAnOutOfRangeTimestampKind) {
  engine_.script({{"model",
                   {{"capabilities",
                     {{"languages", {"en", nullptr, {{"hex", "ff"}}}},
                      {"translate_target_languages", nullptr},
                      {"n_translate_target_languages", 3},
                      {"max_timestamp_kind", 7},
                      {"native_sample_rate", 24000},
                      {"supports_streaming", true},
                      {"max_audio_ms", 30000}}}}}});
  engine_.start_backends();
  auto model = Model::load(model_file(), {});
  ASSERT_TRUE(model.has_value());
  const auto caps = model->capabilities();
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->languages, (std::vector<std::string>{"en", "", "\xEF\xBF\xBD"}));
  // The array is null although its count says 3, so the pointer has to be checked before the count
  // is used.
  EXPECT_TRUE(caps->translate_target_languages.empty());
  EXPECT_EQ(caps->max_timestamp_kind, TimestampKind::None);
  EXPECT_EQ(caps->native_sample_rate, 24000);
  EXPECT_TRUE(caps->supports_streaming);
  // A flag the script leaves out reads as false.
  EXPECT_FALSE(caps->supports_translate);
  EXPECT_EQ(caps->max_audio_ms, 30000);
}

// The load succeeds and only the later query fails, so the error carries the context
// "capabilities" and not the path.
TEST_F(BindingModel, CapabilitiesFailureCarriesItsContext) {
  engine_.script({{"model", {{"capabilities_status", 2}}}});
  engine_.start_backends();
  auto model = Model::load(model_file(), {});
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->capabilities().error().display(),
            "not implemented by this model: capabilities: not implemented (status 2)");
}

// Of five scripted devices, the one at position 1 fails its info call and the one at 3 has a null
// handle. Both are left out, and the rest keep the indexes 0, 2 and 4 instead of being renumbered.
TEST_F(BindingModel, DevicesKeepTheirEnginePositionsAndSkipTheUnreadable) {
  engine_.script(
      {{"devices",
        {{{"name", "CPU"},
          {"description", "host"},
          {"kind", "CPU"},
          {"type", 0},
          {"memory_total", 100},
          {"memory_free", 40}},
         {{"name", "iGPU"}, {"kind", "Vulkan"}, {"type", 2}, {"info_status", 5}},
         {{"name", "Radeon"}, {"kind", "Vulkan"}, {"device_id", "0000:03:00.0"}, {"type", 1}},
         {{"name", "NPU"}, {"kind", "Accel"}, {"type", 3}, {"get_null", true}},
         {{"name", {{"hex", "ff"}}}, {"kind", "X"}, {"device_id", ""}, {"type", 9}}}}});
  engine_.start_backends();
  const auto devices = list_engine_devices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].index, 0u);
  EXPECT_EQ(devices[0].description, "host");
  EXPECT_EQ(devices[0].memory, (std::array<std::uint64_t, 2>{100, 40}));
  EXPECT_EQ(devices[0].device_type, DeviceType::Cpu);
  // A missing device id reads as nullopt, and so does the empty one of the last device, so callers
  // have a single case for "no id".
  EXPECT_EQ(devices[0].device_id, std::nullopt);
  EXPECT_EQ(devices[1].index, 2u);
  EXPECT_EQ(devices[1].device_id, "0000:03:00.0");
  EXPECT_EQ(devices[1].device_type, DeviceType::Gpu);
  // The handle must be the one the engine gives for position 2, not for position 1 in the
  // shortened list.
  EXPECT_EQ(devices[1].handle, kelvano_device_get(2));
  EXPECT_EQ(devices[2].index, 4u);
  EXPECT_EQ(devices[2].name, "\xEF\xBF\xBD");
  EXPECT_EQ(devices[2].device_id, std::nullopt);
  // Type 9 has no matching DeviceType, so it becomes Unknown and the device stays in the list.
  EXPECT_EQ(devices[2].device_type, DeviceType::Unknown);
}

// engine_text turns null into an empty string, while optional_text treats null and "" alike as
// absent. Use the second where a caller must tell "no value" from a text.
TEST(BindingEngineText, NullIsEmptyAndOptionalTextDropsEmpty) {
  EXPECT_EQ(engine_text(nullptr), "");
  EXPECT_EQ(engine_text("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(optional_text(nullptr), std::nullopt);
  EXPECT_EQ(optional_text(""), std::nullopt);
  EXPECT_EQ(optional_text("en"), "en");
}

}  // namespace
}  // namespace kelvano_binding
