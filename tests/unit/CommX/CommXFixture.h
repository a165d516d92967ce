// The component on the scripted fake, driven by a main loop that the test
// runs by hand on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommX.h"
#include "CommXTestLoop.h"
#include "FakeSerialApi.h"
#include "platform/MainLoop.h"

namespace commx_test {

using Op = platform::FakeSerialApi::Op;
using Call = platform::FakeSerialApi::Call;

inline std::vector<Call> OnThread(const std::vector<Call>& calls, std::thread::id thread) {
  std::vector<Call> out;
  for (const auto& c : calls) {
    if (c.thread == thread) {
      out.push_back(c);
    }
  }
  return out;
}

inline std::vector<Call> NotOnThread(const std::vector<Call>& calls, std::thread::id thread) {
  std::vector<Call> out;
  for (const auto& c : calls) {
    if (c.thread != thread) {
      out.push_back(c);
    }
  }
  return out;
}

inline std::vector<Op> Ops(const std::vector<Call>& calls) {
  std::vector<Op> out;
  out.reserve(calls.size());
  for (const auto& c : calls) {
    out.push_back(c.op);
  }
  return out;
}

class CommXTest : public ::testing::Test {
 protected:
  void SetUp() override { com = std::make_unique<TCommX>(nullptr, api, loop); }

  // Every test leaves no thread, event, block or port behind, and never
  // made a call on a handle that was already closed.
  void TearDown() override {
    com.reset();
    EXPECT_TRUE(WaitFor([] { return TThread::RunningCount() == 0; })) << "worker threads left";
    EXPECT_FALSE(api.PortOpen());
    EXPECT_EQ(api.OpenEvents(), 0U);
    EXPECT_EQ(api.LiveBlocks(), 0U);
    EXPECT_EQ(api.BadHandleCalls(), 0U);
    EXPECT_EQ(api.BadFrees(), 0U);
  }

  std::vector<Call> MainCalls() const { return OnThread(api.Calls(), main); }
  std::vector<Call> MainCalls(Op op) const { return OnThread(api.Calls(op), main); }
  std::vector<Call> WorkerCalls(Op op) const { return NotOnThread(api.Calls(op), main); }

  platform::FakeSerialApi api;
  TestLoop loop;
  std::unique_ptr<TCommX> com;
  std::thread::id const main = std::this_thread::get_id();
};

inline std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECommError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace commx_test
