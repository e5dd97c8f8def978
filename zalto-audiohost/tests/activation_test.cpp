/*
 * Drives lock_audio_client against a simulated Core Audio and checks how a device gets its audio
 * client, keeps it in a slot and reports a failure to get one. Endpoint devices activate directly,
 * while the default kinds go through an asynchronous activation that the tests can make fail,
 * finish at once or hold back. The simulator's state is global, so the fixture resets it on both
 * sides of a test. Activation counters show whether a client was reused, and live-reference
 * counters show whether a failed path let go of what it held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/thread/thread.h"
#include "win32/testing/core_audio.h"
#include "zalto_audiohost/com.h"
#include "zalto_audiohost/device.h"

namespace zalto::audiohost {
namespace {

using win32sim::ActivationPlan;
using win32sim::CoreAudioCall;

// Sets up one capture endpoint that is also the default, so an endpoint device and a default-input
// device share the activation counter of {mic}.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_core_audio();
    win32sim::EndpointConfig config;
    config.id = u"{mic}";
    win32sim::add_endpoint(config);
    win32sim::set_default_endpoint(eCapture, u"{mic}");
  }
  void TearDown() override { win32sim::reset_core_audio(); }

  // The returned pointer already carries a reference, so it is adopted; adding another would keep
  // the endpoint alive past the device.
  static HostDevice mic_endpoint() {
    IMMDevice* raw = nullptr;
    EXPECT_EQ(device_enumerator()->GetDefaultAudioEndpoint(eCapture, eConsole, &raw), S_OK);
    return HostDevice::endpoint(ComPtr<IMMDevice>::adopt(raw));
  }
};

TEST_F(ActivationTest, ALockedClientIsKeptInTheSlot) {
  for (HostDevice device : {mic_endpoint(), HostDevice::default_input()}) {
    SCOPED_TRACE(static_cast<int>(device.kind()));
    // The counter runs on across both devices, so the expectation is relative: the second pass
    // already starts at 1.
    const int before = win32sim::endpoint_calls(u"{mic}").activations;
    IAudioClient* first = nullptr;
    {
      // The inner block ends the guard before the slot is locked again. The raw pointer kept from
      // it is only compared, not used, so it needs no reference.
      auto guard = lock_audio_client(device);
      ASSERT_TRUE(guard.has_value());
      first = guard->get().get();
      ASSERT_NE(first, nullptr);
    }
    auto again = lock_audio_client(device);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get().get(), first);
    EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").activations, before + 1);
  }
  // The default kinds went through the asynchronous path, which leaves nothing behind.
  EXPECT_EQ(win32sim::live_references("IActivateAudioInterfaceAsyncOperation"), 0);
  // The interface ID string from StringFromIID is task memory, which the caller has to free.
  EXPECT_EQ(win32sim::outstanding_task_memory(), 0);
}

TEST_F(ActivationTest, TakingTheClientOutMakesTheNextLockActivateAgain) {
  HostDevice device = HostDevice::default_input();
  auto setup = open_capture(device, {BufferRequest::fixed(480), 48000, 2}, SampleType::F32);
  ASSERT_TRUE(setup.has_value());
  ASSERT_TRUE(default_input_format(device).has_value());
  // open_capture moved the first client out of the slot into the setup, so the format query found
  // the slot empty and had to activate a second one.
  EXPECT_EQ(win32sim::endpoint_calls(u"{mic}").activations, 2);
}

// The plan sets how the activation itself ends, and the optional fault makes one call along the
// way fail. An empty plan leaves the activation at its defaults, so the fault alone causes the
// error.
TEST_F(ActivationTest, ActivationFailuresBecomeHostErrors) {
  const struct {
    const char* name;
    ActivationPlan plan;
    std::optional<win32sim::Fault> fault;
    HostErrorKind kind;
    HRESULT code;
  } cases[] = {
      {"success without an interface",
       {ActivationPlan::Completion::Immediately, S_OK, true},
       std::nullopt,
       HostErrorKind::DeviceNotAvailable,
       AUDCLNT_E_DEVICE_INVALIDATED},
      {"activation refused",
       {ActivationPlan::Completion::Immediately, AUDCLNT_E_DEVICE_IN_USE, false},
       std::nullopt,
       HostErrorKind::DeviceBusy,
       AUDCLNT_E_DEVICE_IN_USE},
      {"GetActivateResult fails",
       {},
       win32sim::Fault{CoreAudioCall::GetActivateResult, E_OUTOFMEMORY},
       HostErrorKind::BackendError,
       E_OUTOFMEMORY},
      {"ActivateAudioInterfaceAsync fails",
       {},
       win32sim::Fault{CoreAudioCall::ActivateAudioInterfaceAsync, E_ACCESSDENIED},
       HostErrorKind::BackendError,
       E_ACCESSDENIED},
      {"StringFromIID fails",
       {},
       win32sim::Fault{CoreAudioCall::StringFromIID, E_OUTOFMEMORY},
       HostErrorKind::BackendError,
       E_OUTOFMEMORY},
      {"the result is no audio client",
       {},
       win32sim::Fault{
           CoreAudioCall::QueryInterface, E_NOINTERFACE, false, true, {}, {}, IID_IAudioClient},
       HostErrorKind::BackendError,
       E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops a fault left over from the previous row, so that it cannot decide this row's result.
    win32sim::clear_faults();
    win32sim::plan_activations(c.plan);
    if (c.fault) win32sim::plan_fault(*c.fault);
    auto got = lock_audio_client(HostDevice::default_input());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.kind);
    // Compares from the last "(os error " on, as the text before it is the platform's wording. The
    // code prints as a signed decimal: E_ACCESSDENIED gives -2147024891. Without that tail, substr
    // would throw.
    EXPECT_EQ(got.error().message->substr(got.error().message->rfind("(os error ")),
              fmt::format("(os error {})", c.code));
    // The temporary device is already gone here and the result holds just an error, so a reference
    // still counted would be a leak.
    EXPECT_EQ(win32sim::live_references(), 0);
  }
  // Only the activation without an interface leaves the platform its own text.
  const auto originated = win32sim::originated_errors();
  ASSERT_EQ(originated.size(), 1u);
  EXPECT_EQ(originated[0],
            std::make_pair(AUDCLNT_E_DEVICE_INVALIDATED,
                           std::u16string(u"audio interface not available after activation")));
}

TEST_F(ActivationTest, AnEndpointActivationFailureOrNullClient) {
  HostDevice device = mic_endpoint();
  win32sim::fail_once(CoreAudioCall::Activate, AUDCLNT_E_DEVICE_IN_USE);
  auto busy = lock_audio_client(device);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, HostErrorKind::DeviceBusy);
  // Activate reports success but hands out no client. That counts as a failure, and the message is
  // built from the success code, hence "os error 0".
  win32sim::succeed_with_null(CoreAudioCall::Activate);
  auto null_client = lock_audio_client(device);
  ASSERT_FALSE(null_client.has_value());
  EXPECT_EQ(null_client.error().message, "The operation completed successfully. (os error 0)");
  // Neither failure was stored: the slot is still empty and unpoisoned, so the same device can
  // activate normally.
  EXPECT_TRUE(lock_audio_client(device).has_value());
}

TEST_F(ActivationTest, WaitsForACompletionOnAnotherThread) {
  win32sim::plan_activations({ActivationPlan::Completion::Held});
  std::atomic<bool> activated{false};
  auto waiter =
      noru::start_thread(noru::default_thread_factory(), "activation-waiter", [&](std::stop_token) {
        activated = lock_audio_client(HostDevice::default_input()).has_value();
      });
  ASSERT_TRUE(waiter.has_value());
  while (win32sim::held_activations() == 0) std::this_thread::yield();
  // The loop above first waits until the activation is pending. Completing too early would find
  // nothing to complete, return 0 and leave the waiter blocked in join.
  EXPECT_EQ(win32sim::complete_held_activations(), 1u);
  waiter->join();
  EXPECT_TRUE(activated);
}

TEST_F(ActivationTest, APoisonedSlotIsAnInvalidatedStream) {
  HostDevice device = mic_endpoint();
  try {
    // The exception below unwinds through this guard, which poisons the slot. A guard that leaves
    // its scope normally, as in the first test, does not.
    auto guard = lock_audio_client(device);
    ASSERT_TRUE(guard.has_value());
    throw std::runtime_error("fault while holding the client");
  } catch (const std::runtime_error&) {
  }
  auto got = lock_audio_client(device);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (HostError{"Stream lock poisoned", HostErrorKind::StreamInvalidated}));
}

}  // namespace
}  // namespace zalto::audiohost
