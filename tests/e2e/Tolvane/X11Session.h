// A private X server (Xvfb), optionally with a real window manager (openbox)
// on it, and a user's hands on it: finds the program's window, moves it,
// clicks on it (Ctrl held if need be), presses keys, closes it the way a
// window manager's close button does and takes pictures of it. Input goes
// through the XTEST extension, so the program sees real button presses and
// the window manager real key presses. Only a Unix socket is listened on.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace e2e {

using test_support::ChildProcess;
using test_support::Clock;
using test_support::Sandbox;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// X keysyms the tests press.
inline constexpr uint32_t kKeyControlL = 0xffe3;
inline constexpr uint32_t kKeyF12 = 0xffc9;

// What the screen showed in a rectangle, one 0xRRGGBB value a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  bool SavePng(const std::string& path) const {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        image.setPixel(x, y, 0xff000000U | At(x, y));
      }
    }
    return image.save(QString::fromStdString(path), "PNG");
  }
};

class X11Display {
 public:
  // Connects to `display` (":N"); nullptr when the server is not there.
  static std::unique_ptr<X11Display> Connect(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      return nullptr;
    }
    return std::unique_ptr<X11Display>(new X11Display(connection));
  }
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  ~X11Display() { xcb_disconnect(connection_); }

  // The mapped top-level window of process `pid`, if it has one yet: a child
  // of the root, or of the frame a window manager put around it.
  std::optional<xcb_window_t> WindowOf(pid_t pid) {
    const auto windows = WindowsOf(pid);
    return windows.empty() ? std::nullopt : std::optional<xcb_window_t>(windows.front());
  }

  // Every mapped top-level window of process `pid` (its main window, a
  // message box), in the server's stacking order.
  std::vector<xcb_window_t> WindowsOf(pid_t pid) {
    std::vector<xcb_window_t> found;
    FindWindows(root_, Atom("_NET_WM_PID"), static_cast<uint32_t>(pid), 3, found);
    return found;
  }

  // The window's title (_NET_WM_NAME, UTF-8), empty when it has none.
  std::string Title(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 0, 256),
        nullptr);
    std::string title;
    if (reply != nullptr) {
      title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return title;
  }

  // The window that `window` belongs to (WM_TRANSIENT_FOR), as a dialog
  // names its owner.
  std::optional<xcb_window_t> TransientFor(xcb_window_t window) {
    return WindowProperty(window, XCB_ATOM_WM_TRANSIENT_FOR);
  }

  // The window's inner area in screen coordinates.
  std::optional<Rect> Geometry(xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    std::optional<Rect> rect;
    if (geometry != nullptr && origin != nullptr) {
      rect = Rect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    std::free(geometry);
    std::free(origin);
    return rect;
  }

  // The whole window as the screen shows it, with the frame that a window
  // manager put around it: the root's child that holds `window`.
  std::optional<Rect> Outer(xcb_window_t window) {
    xcb_window_t top = window;
    for (;;) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr);
      if (tree == nullptr) {
        return std::nullopt;
      }
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == root_ || parent == XCB_WINDOW_NONE) {
        break;
      }
      top = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
    if (geometry == nullptr) {
      return std::nullopt;
    }
    const int border = geometry->border_width;
    const Rect rect{geometry->x, geometry->y, geometry->width + 2 * border,
                    geometry->height + 2 * border};
    std::free(geometry);
    return rect;
  }

  // What a user does by dragging the title bar, without a window manager.
  void Move(xcb_window_t window, int x, int y) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
  }

  // The same under a window manager: it moves the whole window, its frame's
  // top-left to (x, y), as it does for a pager or a drag.
  void MoveFramed(xcb_window_t window, int x, int y) {
    constexpr uint32_t kNorthWest = 1;
    constexpr uint32_t kXAndY = (1U << 8) | (1U << 9);
    constexpr uint32_t kFromUser = 2U << 12;
    SendToRoot(window, "_NET_MOVERESIZE_WINDOW",
               {kNorthWest | kXAndY | kFromUser, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                0, 0});
  }

  void PointAt(int x, int y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    RoundTrip();
  }

  void Click(int x, int y, int times = 1) {
    PointAt(x, y);
    for (int i = 0; i < times; ++i) {
      xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    RoundTrip();
  }

  // A key held down, or let go, by its keysym; false where the keyboard has
  // no such key.
  bool Key(uint32_t keysym, bool down) {
    const auto code = KeycodeOf(keysym);
    if (!code) {
      return false;
    }
    xcb_test_fake_input(connection_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    RoundTrip();
    return true;
  }

  // The close button of a window manager: WM_DELETE_WINDOW, which the
  // program answers with its own close (and its close handler).
  void Close(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  // The screen's pixels in `rect` (which must lie on the screen).
  std::optional<Picture> Take(const Rect& rect) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(rect.x),
                      static_cast<int16_t>(rect.y), static_cast<uint16_t>(rect.width),
                      static_cast<uint16_t>(rect.height), ~0U),
        nullptr);
    std::optional<Picture> picture;
    const size_t count = static_cast<size_t>(rect.width) * rect.height;
    // Xvfb's 24-bit screens hold a pixel in 32 bits, blue in the low byte.
    if (image != nullptr && image->depth == 24 &&
        static_cast<size_t>(xcb_get_image_data_length(image)) == count * 4) {
      picture = Picture{rect.width, rect.height, std::vector<uint32_t>(count)};
      std::memcpy(picture->pixels.data(), xcb_get_image_data(image), count * 4);
      for (uint32_t& pixel : picture->pixels) {
        pixel &= 0xffffffU;
      }
    }
    std::free(image);
    return picture;
  }

  // A window manager runs: its check window is there and names itself.
  bool ManagerRuns() {
    const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    const auto window = WindowProperty(root_, check);
    return window && WindowProperty(*window, check) == window;
  }

 private:
  explicit X11Display(xcb_connection_t* connection)
      : connection_(connection),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root) {}

  // A round trip: what was sent has reached the server when this returns.
  void RoundTrip() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  void SendToRoot(xcb_window_t window, const char* type, std::vector<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(type);
    for (size_t i = 0; i < data.size() && i < 5; ++i) {
      event.data.data32[i] = data[i];
    }
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    RoundTrip();
  }

  std::optional<xcb_keycode_t> KeycodeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr);
    std::optional<xcb_keycode_t> code;
    if (mapping != nullptr) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
      const int perCode = mapping->keysyms_per_keycode;
      for (int i = 0; i < count * perCode && !code; ++i) {
        if (syms[i] == keysym) {
          code = static_cast<xcb_keycode_t>(first + i / perCode);
        }
      }
    }
    std::free(mapping);
    return code;
  }

  void FindWindows(xcb_window_t parent, xcb_atom_t pidAtom, uint32_t pid, int depth,
                   std::vector<xcb_window_t>& found) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr);
    if (tree == nullptr) {
      return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
      if (Viewable(children[i]) && PidOf(children[i], pidAtom) == pid) {
        found.push_back(children[i]);
      } else if (depth > 1) {
        FindWindows(children[i], pidAtom, pid, depth - 1, found);
      }
    }
    std::free(tree);
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  std::optional<xcb_window_t> WindowProperty(xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    std::optional<xcb_window_t> value;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
      value = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  bool Viewable(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  uint32_t PidOf(xcb_window_t window, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    uint32_t pid = 0;
    if (property != nullptr && xcb_get_property_value_length(property) == 4) {
      pid = *static_cast<const uint32_t*>(xcb_get_property_value(property));
    }
    std::free(property);
    return pid;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
};

// Xvfb on the first free display, and openbox on it when asked for; each
// ended by its pid with the test. The sandbox's later children run on it.
class X11Session {
 public:
  enum class Manager { kNone, kOpenbox };

  X11Session(Sandbox& sandbox, int width, int height, Manager manager = Manager::kNone)
      : server_("/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                sandbox, "Xvfb") {
    const auto number = server_.ReadLine(Clock::now() + std::chrono::seconds(20));
    if (!number) {
      return;
    }
    name_ = ":" + *number;
    sandbox.Set("DISPLAY", name_);
    auto display = X11Display::Connect(name_);
    if (display && manager == Manager::kOpenbox && !StartOpenbox(sandbox, *display)) {
      display.reset();
    }
    display_ = std::move(display);
  }

  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  // Asked to end, Xvfb removes its socket and lock file; killed, it cannot.
  ~X11Session() {
    display_.reset();
    if (manager_) {
      manager_->Signal(SIGTERM);
      manager_->Wait(Clock::now() + std::chrono::seconds(10));
    }
    server_.Signal(SIGTERM);
    server_.Wait(Clock::now() + std::chrono::seconds(10));
  }

  bool ok() const { return display_ != nullptr; }
  // For DISPLAY.
  const std::string& name() const { return name_; }
  X11Display& display() { return *display_; }

 private:
  // With the tests' own settings (and none of the user's), and no session
  // manager to join.
  bool StartOpenbox(Sandbox& sandbox, X11Display& display) {
    sandbox.Set("XDG_CONFIG_HOME", sandbox.base() + "/config");
    sandbox.Set("XDG_CACHE_HOME", sandbox.base() + "/cache");
    manager_.emplace("/usr/bin/openbox",
                     std::vector<std::string>{"--sm-disable", "--config-file", TOLVANE_OPENBOX_RC},
                     sandbox, "openbox");
    const auto readyBy = Clock::now() + std::chrono::seconds(20);
    while (!display.ManagerRuns() && manager_->Running() && Clock::now() < readyBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return display.ManagerRuns();
  }

  ChildProcess server_;
  std::optional<ChildProcess> manager_;
  std::string name_;
  std::unique_ptr<X11Display> display_;
};

}  // namespace e2e
