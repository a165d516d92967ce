// A private X server (Xvfb) and a user's hands on it: finds the program's
// window, moves it, clicks on it and closes it the way a window manager's
// close button does. Input goes through the XTEST extension, so the program
// sees real button presses. Only a Unix socket is listened on.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

  // The mapped top-level window of process `pid`, if it has one yet. With no
  // window manager, top-level windows are the root's own children.
  std::optional<xcb_window_t> WindowOf(pid_t pid) {
    const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (tree == nullptr) {
      return std::nullopt;
    }
    std::optional<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (Viewable(children[i]) && PidOf(children[i], pidAtom) == static_cast<uint32_t>(pid)) {
        found = children[i];
      }
    }
    std::free(tree);
    return found;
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

  // What a user does by dragging the title bar.
  void Move(xcb_window_t window, int x, int y) {
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
  }

  void Click(int x, int y, int times = 1) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    for (int i = 0; i < times; ++i) {
      xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // A round trip: the input has reached the server when this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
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

 private:
  explicit X11Display(xcb_connection_t* connection)
      : connection_(connection),
        root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root) {}

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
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

// Xvfb on the first free display, ended by its pid with the test.
class X11Session {
 public:
  X11Session(const Sandbox& sandbox, int width, int height)
      : server_("/usr/bin/Xvfb",
                {"-displayfd", "1", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                sandbox, "Xvfb") {
    if (const auto number = server_.ReadLine(Clock::now() + std::chrono::seconds(20))) {
      name_ = ":" + *number;
      display_ = X11Display::Connect(name_);
    }
  }

  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;
  // Asked to end, Xvfb removes its socket and lock file; killed, it cannot.
  ~X11Session() {
    display_.reset();
    server_.Signal(SIGTERM);
    server_.Wait(Clock::now() + std::chrono::seconds(10));
  }

  bool ok() const { return display_ != nullptr; }
  // For DISPLAY.
  const std::string& name() const { return name_; }
  X11Display& display() { return *display_; }

 private:
  ChildProcess server_;
  std::string name_;
  std::unique_ptr<X11Display> display_;
};

}  // namespace e2e
