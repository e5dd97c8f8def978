#include "zalto_audiohost/com.h"

#include <gtest/gtest.h>

#include <string>

#include "core/thread/thread.h"
#include "win32/testing/core_audio.h"
#include "zalto_audiohost/host_error.h"

namespace zalto::audiohost {
namespace {

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_core_audio(); }
  void TearDown() override { win32sim::reset_core_audio(); }
};

// Runs `body` on a thread named `name` and waits for it to end.
template <class F>
void on_thread(const std::string& name, F body) {
  auto thread = noru::start_thread(noru::default_thread_factory(), name,
                                   [&](std::stop_token) { body(); });
  ASSERT_TRUE(thread.has_value());
  thread->join();
}

TEST_F(ComTest, AThreadOwesCoUninitializeOnlyForItsOwnApartment) {
  on_thread("sta-user", [] {
    EXPECT_EQ(ensure_com_initialized().hresult, S_OK);
    EXPECT_EQ(ensure_com_initialized().state, 1);  // initialised once
  });
  auto sta = win32sim::com_thread("sta-user");
  ASSERT_TRUE(sta.has_value());
  EXPECT_EQ(sta->initializations, 1);
  EXPECT_EQ(sta->uninitializations, 1);

  on_thread("mta-user", [] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(ensure_com_initialized().hresult, RPC_E_CHANGED_MODE);
    CoUninitialize();  // the thread's own
  });
  auto mta = win32sim::com_thread("mta-user");
  ASSERT_TRUE(mta.has_value());
  EXPECT_EQ(mta->changed_mode, 1);
  EXPECT_EQ(mta->uninitializations, 1);
}

TEST_F(ComTest, AFailedInitialisationIsAFault) {
  win32sim::Fault refused{win32sim::CoreAudioCall::CoInitializeEx, E_OUTOFMEMORY};
  refused.thread = "com-refused";
  win32sim::plan_fault(refused);
  std::string fault;
  on_thread("com-refused", [&] {
    try {
      ensure_com_initialized();
    } catch (const HostFault& f) {
      fault = f.what();
    }
  });
  EXPECT_EQ(fault, "Failed to initialize COM: Not enough memory resources are available to "
                   "complete this operation. (os error -2147024882)");
}

TEST_F(ComTest, EnumeratorCreationFailsAsAFault) {
  win32sim::fail_once(win32sim::CoreAudioCall::CoCreateInstance, REGDB_E_CLASSNOTREG);
  EXPECT_THROW(create_device_enumerator(), HostFault);
  win32sim::succeed_with_null(win32sim::CoreAudioCall::CoCreateInstance);
  EXPECT_THROW(create_device_enumerator(), HostFault);
  IMMDeviceEnumerator* e = create_device_enumerator();
  ASSERT_NE(e, nullptr);
  e->Release();
}

TEST_F(ComTest, TheProcessKeepsOneEnumeratorAcrossResets) {
  IMMDeviceEnumerator* first = device_enumerator();
  win32sim::reset_core_audio();
  EXPECT_EQ(device_enumerator(), first);
  EXPECT_EQ(win32sim::co_create_instance_calls(), 0u);
  IMMDevice* device = nullptr;
  EXPECT_EQ(first->GetDefaultAudioEndpoint(eCapture, eConsole, &device), E_NOTFOUND);
}

}  // namespace
}  // namespace zalto::audiohost
