// Events, memory blocks and the last error of the Linux driver: no device needed.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/SerialApi.h"

namespace platform {
namespace {

// Exercises the event, wait, last-error and memory calls of the API that DefaultSerialApi returns.
// The fixture remembers the events made through its helper and closes them after each test, while
// cases that close handles themselves create them directly. Failures are checked in two steps, the
// return value first and then GetLastError on the same thread before another call can replace it.
class DriverEvents : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HANDLE h : events_) {
      api_.CloseHandle(h);
    }
  }
  HANDLE NewEvent(BOOL manual, BOOL initial) {
    // A null handle from a failed creation is stored too; closing it later only returns false.
    HANDLE h = api_.CreateEventW(nullptr, manual, initial, nullptr);
    events_.push_back(h);
    return h;
  }
  SerialApi& api_ = DefaultSerialApi();
  std::vector<HANDLE> events_;
};

TEST_F(DriverEvents, ManualResetStaysSetAutoResetReleasesOneWaiter) {
  HANDLE manual = NewEvent(TRUE, FALSE);
  HANDLE automatic = NewEvent(FALSE, TRUE);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);

  EXPECT_EQ(api_.WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(api_.SetEvent(manual));
  EXPECT_EQ(api_.WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // The second wait succeeds as well because waiting doesn't consume a manual-reset event; only
  // ResetEvent clears it.
  EXPECT_EQ(api_.WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(api_.ResetEvent(manual));
  EXPECT_EQ(api_.WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

  EXPECT_EQ(api_.WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // created set
  // The wait before this one took the signal, so the event is clear again without a ResetEvent.
  EXPECT_EQ(api_.WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
}

TEST_F(DriverEvents, WaitEndsWhenAnotherThreadSets) {
  HANDLE event = NewEvent(FALSE, FALSE);
  std::thread setter([&] {
    // The pause lets the main thread reach its wait first, but either order passes: an auto-reset
    // event stays set until a wait takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    api_.SetEvent(event);
  });
  EXPECT_EQ(api_.WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST_F(DriverEvents, NamedEventsAreRefused) {
  EXPECT_EQ(api_.CreateEventW(nullptr, TRUE, FALSE, u"Global\\x"), nullptr);
  EXPECT_EQ(api_.GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(DriverEvents, ClosedAndMadeUpHandlesFailCleanly) {
  HANDLE event = api_.CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(api_.CloseHandle(event));
  // The first entry was a real handle until just now, so a closed handle must be refused just like
  // one that never existed.
  const HANDLE bogus[] = {event, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1235)};
  for (HANDLE h : bogus) {
    EXPECT_FALSE(api_.SetEvent(h));
    EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(api_.ResetEvent(h));
    EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api_.WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(api_.CloseHandle(h));
    EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(DriverEvents, HandlesAreNeverReused) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    HANDLE h = api_.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Each handle is closed before the next is created, which is when a recycled value would turn
    // up; insert reports false on a repeat.
    EXPECT_TRUE(seen.insert(h).second);
    api_.CloseHandle(h);
  }
}

TEST(DriverLastError, IsKeptPerThread) {
  SerialApi& api = DefaultSerialApi();
  // Leaves ERROR_INVALID_HANDLE on this thread. The other thread then fails with a different code
  // and is joined before the last check, so a shared error slot would show ERROR_NOT_SUPPORTED
  // there.
  EXPECT_FALSE(api.SetEvent(nullptr));
  std::thread other([&api] {
    EXPECT_EQ(api.CreateEventW(nullptr, TRUE, FALSE, u"x"), nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_NOT_SUPPORTED);
  });
  other.join();
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(DriverMemory, FixedBlocksIncludingEmptyOnes) {
  SerialApi& api = DefaultSerialApi();
  // Both empty blocks are held at once, so each needs an address of its own and not a common
  // marker or null.
  void* a = api.GlobalAlloc(GMEM_FIXED, 0);
  void* b = api.GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  auto* block = static_cast<unsigned char*>(api.GlobalAlloc(GMEM_FIXED, 2048));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[2047] = 2;  // the whole block is ours (the sanitizers would tell)
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(api.GlobalFree(block), nullptr);
  EXPECT_EQ(api.GlobalFree(a), nullptr);
  EXPECT_EQ(api.GlobalFree(b), nullptr);

  constexpr UINT kMoveable = 0x0002;
  EXPECT_EQ(api.GlobalAlloc(kMoveable, 16), nullptr);
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace platform
