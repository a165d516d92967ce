// What the component and its transmit thread share: the bytes and blocks
// posted to the thread and not yet written, the flag that has the thread
// drop what it holds, and the line settings it reads for half-duplex RTS.
// The component makes one for its life and hands it to each transmit
// thread it starts; neither reaches into the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

enum class TCommFlowCtrls : std::uint8_t {
  cfcRtsCts = 0,
  cfcDtrDsr = 1,
  cfcXonXoff = 2,
  cfcHalfHigh = 3,
  cfcHalfLow = 4,
  cfcNone = 5,
};
using enum TCommFlowCtrls;

class TTransQueue {
 public:
  // Critical1: a write starting against the purge that clears the transmit
  // buffer. The thread holds it around WriteFile, ClearTransBuf around
  // PurgeComm, so that a purge never falls between a write's start and the
  // driver's taking it.
  std::mutex Critical1;

  // A port opened: nothing posted yet.
  void Reset() {
    std::lock_guard lock(Critical2);
    TransBufLen = 0;
    TransCnt = 0;
  }
  // A block of `size` bytes posted to the thread.
  void Posted(std::int32_t size) {
    std::lock_guard lock(Critical2);
    TransBufLen = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::int64_t{TransBufLen} + size, std::numeric_limits<std::int32_t>::max()));
    ++TransCnt;
  }
  // A block of `size` bytes written, dropped by a purge, or taken back.
  void Finished(std::int64_t size) {
    std::lock_guard lock(Critical2);
    const std::int64_t rest = std::int64_t{TransBufLen} - size;
    TransBufLen = rest > 0 ? static_cast<std::int32_t>(rest) : 0;
    if (TransCnt != 0) {
      --TransCnt;
    }
  }
  [[nodiscard]] std::int32_t Length() {
    std::lock_guard lock(Critical2);
    return TransBufLen;
  }
  [[nodiscard]] std::int32_t Blocks() {
    std::lock_guard lock(Critical2);
    return TransCnt;
  }

  // Set by ClearTransBuf while it purges: the thread writes nothing more
  // and only gives its blocks back.
  std::atomic<bool> MsgClearFlg{false};
  // The component's FlowCtrl and the RTS settle time of its bit rate (ms),
  // written by the component, read by the thread.
  std::atomic<TCommFlowCtrls> FlowCtrl{cfcRtsCts};
  std::atomic<std::int32_t> HalfWaitTim{0};

 private:
  // Critical2: the two counts below, which both threads write.
  std::mutex Critical2;
  std::int32_t TransBufLen = 0;  // bytes posted and not yet finished
  std::int32_t TransCnt = 0;     // blocks posted and not yet finished
};
