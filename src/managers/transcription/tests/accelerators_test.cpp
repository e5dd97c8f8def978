/*
 * Checks how emulation on ARM64 is recognised and remembered, and how a device listing becomes the
 * offered accelerators and the start-up log lines. The emulation tests drive a simulated Windows
 * call, which has to be set up before the question is asked and reset afterwards. The other tests
 * pass the emulation flag and a listing function directly, so they need no real devices, and
 * `nullopt` plays a listing that failed.
 */
#include "managers/transcription/accelerators.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "managers/transcription/arm64_emulation.h"
#include "noru_test/log_capture.h"
#include "win32/testing/wow64.h"

namespace noru {
namespace {

using engine_supervisor::protocol::DeviceInfo;
using engine_supervisor::protocol::DeviceType;
using ::testing::ElementsAre;

// The simulated machine is not part of the fixture object and would outlast a test, so the
// teardown puts it back even when an expectation failed.
class Arm64Emulation : public ::testing::Test {
 protected:
  void TearDown() override { win32sim::reset_wow64(); }
};

TEST_F(Arm64Emulation, OnlyANativeArm64MachineCounts) {
  const struct {
    const char* what;
    void (*set_up)();
    bool emulated;
  } cases[] = {
      {"native x64", [] {}, false},
      {"native ARM64",
       [] { win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64); },
       true},
      {"the process machine is not looked at",
       [] { win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_ARM64); },
       true},
      {"a system without the call",
       [] {
         // The machine is made ARM64 first, so the expected `false` can come only from the missing
         // call and not from an x64 answer.
         win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64);
         win32sim::remove_is_wow64_process2();
       },
       false},
      {"a failing call",
       [] {
         // As above, ARM64 is set so that the failure alone explains `false`.
         win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64);
         win32sim::fail_is_wow64_process2(ERROR_ACCESS_DENIED);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a removed or failing call from one case would carry over into the next.
    win32sim::reset_wow64();
    c.set_up();
    EXPECT_EQ(detect_emulated_on_arm64(), c.emulated);
  }
}

// The flag is process-wide, so each case runs in a fresh process of this test binary.
TEST_F(Arm64Emulation, TheFirstAnswerIsKeptForTheProcess) {
  // This style starts the test binary anew for the child, so no answer remembered by an earlier
  // test comes along.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The machine is reset between the two questions. Exit code 0 needs the remembered answer to
  // stay true while a fresh detection says false, which proves that the reset took effect.
  EXPECT_EXIT(
      {
        win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64);
        const bool first = is_emulated_on_arm64();
        win32sim::reset_wow64();
        std::exit(first && is_emulated_on_arm64() && !detect_emulated_on_arm64() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The opposite direction: a first answer of false also stays, though the machine turns into
  // ARM64 afterwards.
  EXPECT_EXIT(
      {
        const bool first = is_emulated_on_arm64();
        win32sim::set_wow64_machines(IMAGE_FILE_MACHINE_UNKNOWN, IMAGE_FILE_MACHINE_ARM64);
        std::exit(!first && !is_emulated_on_arm64() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

DeviceInfo device(std::string name, std::string description, std::string kind, DeviceType type,
                  std::uint64_t memory, std::string key) {
  DeviceInfo d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.kind = std::move(kind);
  d.device_type = type;
  d.memory_total = memory;
  d.key = std::move(key);
  return d;
}

// A CPU, an integrated GPU without a description and a discrete one, then an accelerator.
std::vector<DeviceInfo> machine() {
  // The values are picked for the edges. "gpu:1" stands before "gpu:0", so sorting by key would
  // show. 2147483647 bytes is one short of 2048 MiB and must round down to 2047, while 8589934592
  // is exactly 8192 MiB. The empty description makes the device's name appear instead.
  return {device("CPU", "Host CPU", "cpu", DeviceType::Cpu, 1ull << 34, "cpu:0"),
          device("Sim iGPU", "", "igpu", DeviceType::Igpu, 2147483647, "gpu:1"),
          device("sim0", "Sim GPU", "gpu", DeviceType::Gpu, 8589934592ull, "gpu:0"),
          device("npu", "Sim NPU", "accel", DeviceType::Accel, 1ull << 30, "npu:0")};
}

// The lambda owns its copy of the devices and returns a new one on each call, so it may outlive
// the argument.
ComputeDeviceLister lists(std::optional<std::vector<DeviceInfo>> devices) {
  return [devices] { return devices; };
}

TEST(AvailableAccelerators, OffersTheGpusInTheListingsOrder) {
  const AvailableAccelerators got = available_accelerators(false, lists(machine()));
  EXPECT_EQ(got.transcribe, (std::vector<std::string>{"auto", "cpu", "gpu"}));
  EXPECT_THAT(got.gpu_devices, ElementsAre(GpuDeviceOption{"gpu:1", "Sim iGPU", 2047},
                                           GpuDeviceOption{"gpu:0", "Sim GPU", 8192}));
  using json::write_value;
  // Compares the whole text, which pins the field names and their order as well as the values.
  EXPECT_EQ(json::write_to_text([&](json::Sink& out) { write_value(out, got); }),
            R"({"transcribe":["auto","cpu","gpu"],"gpu_devices":[)"
            R"({"id":"gpu:1","name":"Sim iGPU","total_vram_mb":2047},)"
            R"({"id":"gpu:0","name":"Sim GPU","total_vram_mb":8192}]})");
}

// The emulation flag narrows the choices to "cpu" but leaves the two GPUs in the device list. A
// failed or empty listing does the reverse: "gpu" is still offered, with no devices to pick from.
TEST(AvailableAccelerators, NeverFails) {
  const struct {
    const char* what;
    bool gpu_disabled;
    std::optional<std::vector<DeviceInfo>> devices;
    std::vector<std::string> transcribe;
    std::size_t gpus;
  } cases[] = {
      {"listing failed", false, std::nullopt, {"auto", "cpu", "gpu"}, 0},
      {"no devices", false, std::vector<DeviceInfo>{}, {"auto", "cpu", "gpu"}, 0},
      {"emulated", true, machine(), {"cpu"}, 2},
      {"emulated, listing failed", true, std::nullopt, {"cpu"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AvailableAccelerators got = available_accelerators(c.gpu_disabled, lists(c.devices));
    EXPECT_EQ(got.transcribe, c.transcribe);
    EXPECT_EQ(got.gpu_devices.size(), c.gpus);
  }
}

TEST(InitEngine, LogsWhatTheEngineFound) {
  const std::string warn = "WARN noru_app_lib::managers::transcription ";
  const std::string info = "INFO noru_app_lib::managers::transcription ";
  const std::string emulation =
      warn +
      "Windows x64 build is running under emulation on an ARM64 host; disabling kelvano GPU "
      "acceleration and using CPU";
  const std::string unavailable =
      warn +
      "kelvano compute devices are unavailable: compute devices could not be listed (see the "
      "log for why)";
  const struct {
    const char* what;
    bool gpu_disabled;
    std::optional<std::vector<DeviceInfo>> devices;
    // Expected in full and in order, so the emulation warning must precede the listing's line.
    // Devices appear by name here, "sim0" rather than "Sim GPU", and the CPU and the accelerator
    // are counted too.
    std::vector<std::string> lines;
  } cases[] = {
      {"four devices",
       false,
       machine(),
       {info + "kelvano initialized with 4 compute device(s): [CPU (cpu), Sim iGPU (igpu), "
               "sim0 (gpu), npu (accel)]"}},
      {"no devices",
       false,
       std::vector<DeviceInfo>{},
       {info + "kelvano initialized with 0 compute device(s): []"}},
      {"listing failed", false, std::nullopt, {unavailable}},
      {"emulated",
       true,
       std::vector<DeviceInfo>{machine()[0]},
       {emulation, info + "kelvano initialized with 1 compute device(s): [CPU (cpu)]"}},
      {"emulated, listing failed", true, std::nullopt, {emulation, unavailable}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::LogCapture log;
    // Counts the calls to show that the devices are listed exactly once per start, even when the
    // GPU is disabled or the listing fails.
    int listings = 0;
    init_engine(c.gpu_disabled, [&] {
      ++listings;
      return c.devices;
    });
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_EQ(listings, 1);
  }
}

}  // namespace
}  // namespace noru
