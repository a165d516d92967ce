// The Linux serial-port map against sysfs trees written out the way a real
// PC shows them: a PL2303 on a root port and a CH340 behind a hub, with the
// root hub, the hub, the interface and the usb-serial port directories and
// their own attributes in between, the 8250 placeholders and the virtual
// terminals. The program finds the receiver by "Prolific" in the name and
// opens it by its port name, so both are checked here on the real layout.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "platform/SerialPortMap.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

// One entry of a sysfs listing: a directory, a file with its text, or a
// symbolic link with its target exactly as `ls -l` shows it (relative, as
// the kernel makes them).
struct Node {
  enum Kind { kDir, kFile, kLink } kind;
  std::string path;  // below the sysfs root
  std::string text;  // file contents or link target
};

Node File(std::string path, std::string text) {
  return {Node::kFile, std::move(path), text + "\n"};
}
Node Link(std::string path, std::string target) {
  return {Node::kLink, std::move(path), std::move(target)};
}
Node Dir(std::string path) { return {Node::kDir, std::move(path), {}}; }

// The drivers that the devices below are bound to: a driver's name is what
// the map falls back on where a device has no manufacturer string.
const std::vector<Node> kDrivers = {
    Dir("bus/pci/drivers/xhci_hcd"),
    Dir("bus/usb/drivers/usb"),
    Dir("bus/usb/drivers/pl2303"),
    Dir("bus/usb/drivers/ch341"),
    Dir("bus/usb-serial/drivers/pl2303"),
    Dir("bus/usb-serial/drivers/ch341-uart"),
    Dir("bus/pnp/drivers/serial"),
    Dir("bus/platform/drivers/serial8250"),
    Dir("class/tty"),
};

fs::path MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "tolvane-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  return pattern;
}

class SerialPortMapRealSysfs : public ::testing::Test {
 protected:
  SerialPortMapRealSysfs() {
    Write(kDrivers);
    fs::create_directories(root_ / "ports");
    fs::permissions(root_ / "ports", fs::perms::owner_all);
  }
  SerialPortMapRealSysfs(const SerialPortMapRealSysfs&) = delete;
  SerialPortMapRealSysfs& operator=(const SerialPortMapRealSysfs&) = delete;
  ~SerialPortMapRealSysfs() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void Write(const std::vector<Node>& nodes) {
    const fs::path sys = root_ / "sys";
    for (const auto& node : nodes) {
      const fs::path path = sys / node.path;
      fs::create_directories(path.parent_path());
      switch (node.kind) {
        case Node::kDir:
          fs::create_directories(path);
          break;
        case Node::kFile:
          std::ofstream(path) << node.text;
          break;
        case Node::kLink:
          fs::create_symlink(node.text, path);
          break;
      }
    }
  }

  std::string Dev(const std::string& tty) const { return (root_ / "dev" / tty).string(); }

  // The environment members read root_, so it comes first.
  fs::path root_ = MakeTempDir();
  ScopedEnv sysfs_{"TOLVANE_SYSFS_ROOT", (root_ / "sys").string()};
  ScopedEnv dev_{"TOLVANE_DEV_ROOT", (root_ / "dev").string()};
  ScopedEnv ports_{"TOLVANE_PORTS_DIR", (root_ / "ports").string()};
};

const std::string kXhci = "devices/pci0000:00/0000:00:14.0";

// The root hub of the xHCI controller: a USB device with strings of its own,
// above every device on the bus.
const std::vector<Node> kRootHub = {
    File(kXhci + "/vendor", "0x8086"),
    File(kXhci + "/device", "0xa36d"),
    Link(kXhci + "/driver", "../../../bus/pci/drivers/xhci_hcd"),
    File(kXhci + "/usb1/idVendor", "1d6b"),
    File(kXhci + "/usb1/idProduct", "0002"),
    File(kXhci + "/usb1/manufacturer", "Linux 6.1.0-18-amd64 xhci-hcd"),
    File(kXhci + "/usb1/product", "xHCI Host Controller"),
    File(kXhci + "/usb1/serial", "0000:00:14.0"),
    File(kXhci + "/usb1/bDeviceClass", "09"),
    File(kXhci + "/usb1/busnum", "1"),
    File(kXhci + "/usb1/devnum", "1"),
    Link(kXhci + "/usb1/driver", "../../../../bus/usb/drivers/usb"),
    Link(kXhci + "/usb1/subsystem", "../../../../bus/usb"),
};

// A PL2303 in root port 2: usb device 1-2, interface 1-2:1.0 (bound to
// pl2303), usb-serial port ttyUSB0 below it, and the tty class device.
const std::string kPl = kXhci + "/usb1/1-2";
const std::vector<Node> kPl2303 = {
    File(kPl + "/idVendor", "067b"),
    File(kPl + "/idProduct", "2303"),
    File(kPl + "/bcdDevice", "0300"),
    File(kPl + "/manufacturer", "Prolific Technology Inc."),
    File(kPl + "/product", "USB-Serial Controller"),
    File(kPl + "/bDeviceClass", "00"),
    File(kPl + "/bNumInterfaces", " 1"),
    File(kPl + "/bMaxPower", "100mA"),
    File(kPl + "/busnum", "1"),
    File(kPl + "/devnum", "5"),
    File(kPl + "/devpath", "2"),
    File(kPl + "/speed", "12"),
    File(kPl + "/version", " 1.10"),
    File(kPl + "/uevent",
         "MAJOR=189\nMINOR=4\nDEVNAME=bus/usb/001/005\nDEVTYPE=usb_device\nDRIVER=usb\n"
         "PRODUCT=67b/2303/300\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=005"),
    Link(kPl + "/driver", "../../../../../bus/usb/drivers/usb"),
    Link(kPl + "/subsystem", "../../../../../bus/usb"),
    File(kPl + "/1-2:1.0/bInterfaceNumber", "00"),
    File(kPl + "/1-2:1.0/bInterfaceClass", "ff"),
    File(kPl + "/1-2:1.0/bInterfaceSubClass", "00"),
    File(kPl + "/1-2:1.0/bInterfaceProtocol", "00"),
    File(kPl + "/1-2:1.0/bAlternateSetting", " 0"),
    File(kPl + "/1-2:1.0/bNumEndpoints", "03"),
    File(kPl + "/1-2:1.0/modalias", "usb:v067Bp2303d0300dc00dsc00dp00icFFisc00ip00in00"),
    Link(kPl + "/1-2:1.0/driver", "../../../../../../bus/usb/drivers/pl2303"),
    Link(kPl + "/1-2:1.0/subsystem", "../../../../../../bus/usb"),
    File(kPl + "/1-2:1.0/ttyUSB0/port_number", "0"),
    File(kPl + "/1-2:1.0/ttyUSB0/uevent", "DRIVER=pl2303"),
    Link(kPl + "/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/pl2303"),
    Link(kPl + "/1-2:1.0/ttyUSB0/subsystem", "../../../../../../../bus/usb-serial"),
    File(kPl + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0"),
    File(kPl + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/uevent", "MAJOR=188\nMINOR=0\nDEVNAME=ttyUSB0"),
    Link(kPl + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0"),
    Link(kPl + "/1-2:1.0/ttyUSB0/tty/ttyUSB0/subsystem", "../../../../../../../../../class/tty"),
    Link("class/tty/ttyUSB0",
         "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0"),
};

// A hub in root port 1 (strings of its own, no manufacturer) and a CH340 in
// its port 4 that, like many, has no manufacturer string either.
const std::string kHub = kXhci + "/usb1/1-1";
const std::string kCh = kHub + "/1-1.4";
std::vector<Node> Ch340(const std::string& product) {
  return {
      File(kHub + "/idVendor", "05e3"),
      File(kHub + "/idProduct", "0608"),
      File(kHub + "/product", "USB2.0 Hub"),
      File(kHub + "/bDeviceClass", "09"),
      Link(kHub + "/driver", "../../../../../bus/usb/drivers/usb"),
      File(kCh + "/idVendor", "1a86"),
      File(kCh + "/idProduct", "7523"),
      File(kCh + "/bcdDevice", "0264"),
      File(kCh + "/product", product),
      File(kCh + "/bDeviceClass", "ff"),
      File(kCh + "/busnum", "1"),
      File(kCh + "/devnum", "7"),
      File(kCh + "/devpath", "1.4"),
      Link(kCh + "/driver", "../../../../../../bus/usb/drivers/usb"),
      Link(kCh + "/subsystem", "../../../../../../bus/usb"),
      File(kCh + "/1-1.4:1.0/bInterfaceNumber", "00"),
      File(kCh + "/1-1.4:1.0/bInterfaceClass", "ff"),
      File(kCh + "/1-1.4:1.0/bNumEndpoints", "03"),
      Link(kCh + "/1-1.4:1.0/driver", "../../../../../../../bus/usb/drivers/ch341"),
      File(kCh + "/1-1.4:1.0/ttyUSB1/port_number", "0"),
      Link(kCh + "/1-1.4:1.0/ttyUSB1/driver",
           "../../../../../../../../bus/usb-serial/drivers/ch341-uart"),
      File(kCh + "/1-1.4:1.0/ttyUSB1/tty/ttyUSB1/dev", "188:1"),
      Link(kCh + "/1-1.4:1.0/ttyUSB1/tty/ttyUSB1/device", "../../../ttyUSB1"),
      Link("class/tty/ttyUSB1",
           "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB1/tty/ttyUSB1"),
  };
}

// The rest of a PC's tty class: COM1 on the board (a PNP device with a
// 16550A, type 4), the 8250 driver's empty placeholders (type 0), virtual
// terminals, the console and ptmx with no device behind them.
const std::vector<Node> kBoardAndTerminals = {
    File("devices/pnp0/00:05/id", "PNP0501"),
    Link("devices/pnp0/00:05/driver", "../../../bus/pnp/drivers/serial"),
    File("devices/pnp0/00:05/tty/ttyS0/dev", "4:64"),
    File("devices/pnp0/00:05/tty/ttyS0/type", "4"),
    Link("devices/pnp0/00:05/tty/ttyS0/device", "../../../00:05"),
    Link("class/tty/ttyS0", "../../devices/pnp0/00:05/tty/ttyS0"),
    File("devices/platform/serial8250/driver_override", "(null)"),
    Link("devices/platform/serial8250/driver", "../../../bus/platform/drivers/serial8250"),
    File("devices/platform/serial8250/tty/ttyS1/dev", "4:65"),
    File("devices/platform/serial8250/tty/ttyS1/type", "0"),
    Link("devices/platform/serial8250/tty/ttyS1/device", "../../../serial8250"),
    Link("class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1"),
    File("devices/platform/serial8250/tty/ttyS31/dev", "4:95"),
    File("devices/platform/serial8250/tty/ttyS31/type", "0"),
    Link("devices/platform/serial8250/tty/ttyS31/device", "../../../serial8250"),
    Link("class/tty/ttyS31", "../../devices/platform/serial8250/tty/ttyS31"),
    File("devices/virtual/tty/tty0/dev", "4:0"),
    File("devices/virtual/tty/tty0/active", "tty2"),
    Link("class/tty/tty0", "../../devices/virtual/tty/tty0"),
    File("devices/virtual/tty/tty63/dev", "4:63"),
    Link("class/tty/tty63", "../../devices/virtual/tty/tty63"),
    File("devices/virtual/tty/console/dev", "5:1"),
    File("devices/virtual/tty/console/active", "tty0"),
    Link("class/tty/console", "../../devices/virtual/tty/console"),
    File("devices/virtual/tty/ptmx/dev", "5:2"),
    Link("class/tty/ptmx", "../../devices/virtual/tty/ptmx"),
    File("devices/virtual/tty/tty/dev", "5:0"),
    Link("class/tty/tty", "../../devices/virtual/tty/tty"),
};

struct Entry {
  std::string deviceName;
  std::string portName;
  std::string tty;
};

// The window's rule for the receiver: the last device whose name holds
// "Prolific".
std::optional<SerialPortEntry> LastProlific(const SerialPortList& list) {
  std::optional<SerialPortEntry> hit;
  for (const auto& entry : list.entries) {
    if (entry.deviceName.find("Prolific") != std::string::npos) {
      hit = entry;
    }
  }
  return hit;
}

TEST_F(SerialPortMapRealSysfs, APl2303IsNamedProlificAndFoundByItsPortName) {
  Write(kRootHub);
  Write(kPl2303);
  const SerialPortList list = ReadSerialPortMap();
  EXPECT_EQ(list.error, "");
  ASSERT_EQ(list.entries.size(), 1U);
  EXPECT_EQ(list.entries[0].deviceName, "Prolific Technology Inc. USB-Serial Controller (ttyUSB0)");
  EXPECT_EQ(list.entries[0].portName, "COM100");

  const auto receiver = LastProlific(list);
  ASSERT_TRUE(receiver.has_value());
  EXPECT_EQ(FindPortDevice(receiver->portName), Dev("ttyUSB0"));
}

// A CH340 without a manufacturer string is named from its driver and its
// own product string, never from the hub or root hub above it.
TEST_F(SerialPortMapRealSysfs, ACh340WithoutManufacturerIsNamedFromItsDriverAndProduct) {
  const struct {
    const char* product;
    const char* name;
  } cases[] = {
      {"USB Serial", "ch341-uart USB Serial (ttyUSB1)"},
      {"USB2.0-Serial", "ch341-uart USB2.0-Serial (ttyUSB1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    fs::remove_all(root_ / "sys");
    Write(kDrivers);
    Write(kRootHub);
    Write(Ch340(c.product));
    const SerialPortList list = ReadSerialPortMap();
    EXPECT_EQ(list.error, "");
    ASSERT_EQ(list.entries.size(), 1U);
    EXPECT_EQ(list.entries[0].deviceName, c.name);
    EXPECT_EQ(list.entries[0].portName, "COM101");
    EXPECT_EQ(FindPortDevice("COM101"), Dev("ttyUSB1"));
    EXPECT_FALSE(LastProlific(list).has_value());
  }
}

TEST_F(SerialPortMapRealSysfs, AWholePcListsItsThreePortsAndTheReceiverIsThePl2303) {
  Write(kBoardAndTerminals);
  Write(kRootHub);
  Write(Ch340("USB Serial"));
  Write(kPl2303);
  const std::vector<Entry> expected = {
      {"Serial port (ttyS0)", "COM1", "ttyS0"},
      {"Prolific Technology Inc. USB-Serial Controller (ttyUSB0)", "COM100", "ttyUSB0"},
      {"ch341-uart USB Serial (ttyUSB1)", "COM101", "ttyUSB1"},
  };
  const SerialPortList list = ReadSerialPortMap();
  EXPECT_EQ(list.error, "");
  ASSERT_EQ(list.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].tty);
    EXPECT_EQ(list.entries[i].deviceName, expected[i].deviceName);
    EXPECT_EQ(list.entries[i].portName, expected[i].portName);
    EXPECT_EQ(FindPortDevice(expected[i].portName), Dev(expected[i].tty));
  }
  const auto receiver = LastProlific(list);
  ASSERT_TRUE(receiver.has_value());
  EXPECT_EQ(receiver->portName, "COM100");
  // The placeholders are no ports.
  EXPECT_EQ(FindPortDevice("COM2"), "");
  EXPECT_EQ(FindPortDevice("COM32"), "");
}

}  // namespace
}  // namespace platform
