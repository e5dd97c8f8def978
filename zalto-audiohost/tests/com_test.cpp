/*
 * Checks how a thread enters and leaves COM and how the device enumerator is created, shared and
 * kept, against the simulated Core Audio in win32sim. The COM tests do their work on named
 * threads, because the simulator's records and planned faults can be looked up by thread name, and
 * the records are read once the thread has been joined. The enumerator that device_enumerator
 * gives out lasts for the whole process and is not replaced by a simulator reset. The tests of its
 * first creation therefore run in child processes, which report through their exit code.
 */
#include "zalto_audiohost/com.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
  // The thread's function holds `body` by reference, so this helper must not return before the
  // join below.
  auto thread =
      noru::start_thread(noru::default_thread_factory(), name, [&](std::stop_token) { body(); });
  // A failed ASSERT leaves only this helper; the calling test goes on and meets the missing thread
  // in its own checks.
  ASSERT_TRUE(thread.has_value());
  thread->join();
}

TEST_F(ComTest, AThreadOwesCoUninitializeOnlyForItsOwnApartment) {
  on_thread("sta-user", [] {
    EXPECT_EQ(ensure_com_initialized().hresult, S_OK);
    // A second call on the same thread must not initialise again, or the thread would owe two
    // uninitialisations.
    EXPECT_EQ(ensure_com_initialized().state, 1);  // initialised once
  });
  // Read after the join: the body never calls CoUninitialize, so the one counted below comes from
  // the thread's end.
  auto sta = win32sim::com_thread("sta-user");
  ASSERT_TRUE(sta.has_value());
  EXPECT_EQ(sta->initializations, 1);
  EXPECT_EQ(sta->uninitializations, 1);

  on_thread("mta-user", [] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The thread is already multithreaded, so the request for another apartment is refused. A
    // refused call must not be balanced by CoUninitialize; the single one counted below is the
    // body's own.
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
  // Limits the fault to this one thread, so COM calls on other threads are not affected.
  refused.thread = "com-refused";
  win32sim::plan_fault(refused);
  std::string fault;
  on_thread("com-refused", [&] {
    // The exception is caught on the thread that raised it, and its text is carried to the test
    // thread in the captured string.
    try {
      ensure_com_initialized();
    } catch (const HostFault& f) {
      fault = f.what();
    }
  });
  // The number is the HRESULT read as a signed 32-bit value: 0x8007000E is -2147024882.
  EXPECT_EQ(fault,
            "Failed to initialize COM: Not enough memory resources are available to "
            "complete this operation. (os error -2147024882)");
}

TEST_F(ComTest, EnumeratorCreationFailsAsAFault) {
  win32sim::fail_once(win32sim::CoreAudioCall::CoCreateInstance, REGDB_E_CLASSNOTREG);
  EXPECT_THROW(create_device_enumerator(), HostFault);
  // A call that reports success but gives no object must also end in a fault, or callers would use
  // a null pointer.
  win32sim::succeed_with_null(win32sim::CoreAudioCall::CoCreateInstance);
  EXPECT_THROW(create_device_enumerator(), HostFault);
  // Both plans above are used up by now, so this creation succeeds. The caller owns the returned
  // reference and has to release it.
  IMMDeviceEnumerator* e = create_device_enumerator();
  ASSERT_NE(e, nullptr);
  e->Release();
}

TEST_F(ComTest, TheProcessKeepsOneEnumeratorAcrossResets) {
  IMMDeviceEnumerator* first = device_enumerator();
  win32sim::reset_core_audio();
  EXPECT_EQ(device_enumerator(), first);
  // The reset clears the count, so 0 shows that the call above returned the kept pointer without
  // creating anything.
  EXPECT_EQ(win32sim::co_create_instance_calls(), 0u);
  IMMDevice* device = nullptr;
  // The kept enumerator still answers from the simulator's present state, which has no endpoints
  // after the reset.
  EXPECT_EQ(first->GetDefaultAudioEndpoint(eCapture, eConsole, &device), E_NOTFOUND);
}

// The process-wide enumerator's first outcome, each case in a child process of its own (a
// fresh run of this binary), so the cell starts empty. An empty result passes; a text fails
// with it on stderr.
[[noreturn]] void in_child(const std::function<std::string()>& body) {
  win32sim::reset_core_audio();
  const std::string failure = body();
  if (failure.empty()) std::exit(0);
  std::fprintf(stderr, "%s\n", failure.c_str());
  std::exit(1);
}

std::string fault_of_first_use() {
  try {
    (void)device_enumerator();
    // Returned as text, not as an empty string, so a missing fault fails the prefix check in the
    // caller.
    return "no fault";
  } catch (const HostFault& fault) {
    return fault.what();
  }
}

class EnumeratorOnce : public ::testing::Test {
 protected:
  // This style runs the binary again for the child instead of only forking, so an enumerator
  // already created in the parent is not inherited.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EnumeratorOnce, AFailedCreationIsKeptForEveryLaterCall) {
  EXPECT_EXIT(in_child([]() -> std::string {
                win32sim::fail_once(win32sim::CoreAudioCall::CoCreateInstance, REGDB_E_CLASSNOTREG);
                const std::string first = fault_of_first_use();
                // rfind with position 0 matches only at the start, which makes this a prefix test.
                if (first.rfind("unexpected error result: ", 0) != 0) return "first: " + first;
                // The system would give one now; the cell does not ask again.
                const std::string second = fault_of_first_use();
                if (second != first) return "second: " + second;
                // The attempt that hit the planned fault is not counted. A second attempt would
                // succeed, since the fault fires once, and would raise the count to 1.
                if (win32sim::co_create_instance_calls() != 0) return "asked again";
                return {};
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EnumeratorOnce, ConcurrentFirstUsesShareOneEnumerator) {
  EXPECT_EXIT(
      in_child([]() -> std::string {
        // Each thread writes its own element and both are read after the joins, so no lock is
        // needed.
        IMMDeviceEnumerator* seen[2] = {nullptr, nullptr};
        auto a = noru::start_thread(noru::default_thread_factory(), "enum-a",
                                    [&](std::stop_token) { seen[0] = device_enumerator(); });
        auto b = noru::start_thread(noru::default_thread_factory(), "enum-b",
                                    [&](std::stop_token) { seen[1] = device_enumerator(); });
        if (!a || !b) return "no thread";
        a->join();
        b->join();
        if (seen[0] == nullptr || seen[0] != seen[1]) return "two enumerators";
        if (win32sim::co_create_instance_calls() != 1) return "created twice";
        // The single reference belongs to the process-wide holder. Handing the pointer out adds
        // none, so users of device_enumerator must not release it, unlike those of
        // create_device_enumerator.
        if (win32sim::enumerator_references() != 1) return "references taken";
        return {};
      }),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zalto::audiohost
