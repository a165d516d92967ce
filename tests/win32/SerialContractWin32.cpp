// The serial contract against the Win32 pass-through, run under Wine on a
// pseudo-terminal mapped as COM43. The device is played by
// contract_peer.py on the Linux side, which this program reaches over a
// loopback TCP connection (its port in TOLVANE_CONTRACT_PEER).
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "SerialContract.h"

namespace contract {
namespace {

// One order, one answer line.
class Peer {
 public:
  // A failed connection is recorded as a test failure but does not stop construction; each later
  // Ask then returns an empty answer, which the callers' own checks report.
  Peer() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const char* port = std::getenv("TOLVANE_CONTRACT_PEER");
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port != nullptr ? std::atoi(port) : 0));
    if (port == nullptr ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "no device peer (TOLVANE_CONTRACT_PEER)";
    }
  }
  // A copy would close the same socket a second time and unbalance the WSAStartup and WSACleanup
  // pair.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    ::closesocket(socket_);
    WSACleanup();
  }

  // Sends the order with its newline, then blocks until a newline comes or the connection ends.
  // Reading one byte at a time leaves whatever follows the newline for the next call. The newline
  // itself is not returned.
  std::string Ask(const std::string& order) {
    const std::string line = order + "\n";
    ::send(socket_, line.data(), static_cast<int>(line.size()), 0);
    std::string answer;
    char c = 0;
    while (::recv(socket_, &c, 1, 0) == 1 && c != '\n') {
      answer.push_back(c);
    }
    return answer;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Without the unsigned cast, a byte such as 0xA0 could be negative and index before the table.
    text += digits[static_cast<unsigned char>(c) >> 4];
    text += digits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// Reverses Hex, two digits to a byte: "a001" gives A0 01. The loop bound leaves out a lone last
// digit.
std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Turns each Device call into one text order to the peer. It only borrows the Peer, which
// therefore has to outlive it.
class PeerDevice final : public Device {
 public:
  explicit PeerDevice(Peer& peer) : peer_(peer) {}
  void Send(const std::string& bytes) override { EXPECT_EQ(peer_.Ask("SEND " + Hex(bytes)), "OK"); }
  std::string Receive(std::size_t count, Ms patience) override {
    const std::string answer =
        peer_.Ask("RECV " + std::to_string(count) + " " + std::to_string(patience.count()));
    EXPECT_EQ(answer.rfind("DATA", 0), 0u) << answer;
    // The 5 is the length of "DATA " with its space: "DATA a001" passes "a001" on to Bytes, while
    // a bare "DATA" means that nothing arrived.
    return answer.size() > 5 ? Bytes(answer.substr(5)) : std::string();
  }
  // The peer reads nothing between Receives.
  void Stall() override {}
  void HangUp() override { EXPECT_EQ(peer_.Ask("HANGUP"), "OK"); }

 private:
  Peer& peer_;
};

class WineLine final : public Line {
 public:
  // The members are built before this body runs, so the connection is already open, and each new
  // line starts with the peer reset.
  WineLine() { EXPECT_EQ(peer_.Ask("RESET"), "OK"); }
  platform::SerialApi& Api() override { return platform::DefaultSerialApi(); }
  std::u16string Path() override { return u"\\\\.\\COM43"; }
  std::u16string MissingPath() override { return u"\\\\.\\COM250"; }
  Device& Far() override { return device_; }
  // A pseudo-terminal has no modem lines.
  [[nodiscard]] bool HasModemLines() const override { return false; }
  [[nodiscard]] std::size_t BacklogBytes() const override { return std::size_t{1} << 20; }

 private:
  // Has to stay declared before device_, which is bound to it and must be destroyed first.
  Peer peer_;
  PeerDevice device_{peer_};
};

// The suite gets a factory rather than a finished line, so no connection is made until the lambda
// is called.
INSTANTIATE_TEST_SUITE_P(Win32, SerialContract,
                         ::testing::Values(LineKind{
                             "Wine",
                             [] { return std::unique_ptr<Line>(std::make_unique<WineLine>()); }}),
                         LineName);

}  // namespace
}  // namespace contract
