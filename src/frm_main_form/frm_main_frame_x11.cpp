// The X11 window manager's word on the frame, through EWMH: the frame's
// extents are a property it keeps on the window (_NET_FRAME_EXTENTS), and a
// manager that lists _NET_REQUEST_FRAME_EXTENTS sets that property on a
// window that asks, before it is mapped.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "frm_main_frame.h"

namespace {

using namespace std::chrono_literals;

// How long the window waits for the manager's answer before it maps without
// one; it then fits itself once the frame is there, in sight.
constexpr auto kAnswerPatience = 300ms;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own connection; none when Qt runs on another platform.
xcb_connection_t* Connection() {
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Atoms {
  xcb_atom_t frameExtents;
  xcb_atom_t requestFrameExtents;
  xcb_atom_t supported;
  xcb_atom_t supportingWmCheck;
};

// A Qt program has one X connection for its life.
const Atoms& AtomsOf(xcb_connection_t* connection) {
  static const Atoms atoms{InternAtom(connection, "_NET_FRAME_EXTENTS"),
                           InternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS"),
                           InternAtom(connection, "_NET_SUPPORTED"),
                           InternAtom(connection, "_NET_SUPPORTING_WM_CHECK")};
  return atoms;
}

Reply<xcb_get_property_reply_t> Property(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t length) {
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, length), nullptr));
}

std::optional<QMargins> ReadExtents(xcb_connection_t* connection, xcb_window_t window) {
  const auto reply =
      Property(connection, window, AtomsOf(connection).frameExtents, XCB_ATOM_CARDINAL, 4);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) {
    return std::nullopt;
  }
  // Left, right, top, bottom.
  const auto* value = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                  static_cast<int>(value[1]), static_cast<int>(value[3]));
}

std::optional<xcb_window_t> WindowProperty(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t property) {
  const auto reply = Property(connection, window, property, XCB_ATOM_WINDOW, 1);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) {
    return std::nullopt;
  }
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// A window manager runs now and answers requests for frame extents. One that
// has ended leaves its _NET_SUPPORTED on the root behind, so its check window
// must still be there and name itself.
bool ManagerAnswers(xcb_connection_t* connection, xcb_window_t root) {
  const Atoms& atoms = AtomsOf(connection);
  const auto check = WindowProperty(connection, root, atoms.supportingWmCheck);
  if (!check || WindowProperty(connection, *check, atoms.supportingWmCheck) != check) {
    return false;
  }
  const auto supported = Property(connection, root, atoms.supported, XCB_ATOM_ATOM, 1024);
  if (!supported || supported->format != 32) {
    return false;
  }
  const auto* listed = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int count = xcb_get_property_value_length(supported.get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (listed[i] == atoms.requestFrameExtents) {
      return true;
    }
  }
  return false;
}

std::optional<QMargins> AskBeforeMapping(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  // Once mapped, the manager has framed the window and set the property, or
  // it never will.
  if (!attributes || !tree || attributes->map_state != XCB_MAP_STATE_UNMAPPED ||
      !ManagerAnswers(connection, tree->root)) {
    return std::nullopt;
  }
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = window;
  request.type = AtomsOf(connection).requestFrameExtents;
  xcb_send_event(connection, 0, tree->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(connection);
  // The answer is a property change that Qt's event queue gets; reading the
  // property is all that is needed here.
  const auto deadline = std::chrono::steady_clock::now() + kAnswerPatience;
  for (;;) {
    if (auto extents = ReadExtents(connection, window)) {
      return extents;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
  }
}

class FrameWatch final : public QObject, public QAbstractNativeEventFilter {
 public:
  FrameWatch(QWidget& window, xcb_atom_t frameExtents, const std::function<void()>& changed)
      : QObject(&window), window_(window), frameExtents_(frameExtents) {
    later_.setSingleShot(true);
    later_.setInterval(0);
    connect(&later_, &QTimer::timeout, this, changed);
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;
  ~FrameWatch() override {
    if (QCoreApplication::instance() != nullptr) {
      QCoreApplication::instance()->removeNativeEventFilter(this);
    }
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
    if (eventType != "xcb_generic_event_t") {
      return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (notify->atom == frameExtents_ && window_.internalWinId() != 0 &&
          notify->window == static_cast<xcb_window_t>(window_.internalWinId())) {
        // Qt has yet to see the event: the window acts once it has.
        later_.start();
      }
    }
    return false;
  }

 private:
  QWidget& window_;
  xcb_atom_t frameExtents_;
  QTimer later_;
};

}  // namespace

std::optional<QMargins> WindowManagerFrame(QWidget& window) {
  xcb_connection_t* connection = Connection();
  // Not yet created: there is nothing to ask about.
  if (connection == nullptr || !window.isWindow() || window.internalWinId() == 0) {
    return std::nullopt;
  }
  const auto id = static_cast<xcb_window_t>(window.internalWinId());
  if (auto extents = ReadExtents(connection, id)) {
    return extents;
  }
  return AskBeforeMapping(connection, id);
}

void WatchWindowManagerFrame(QWidget& window, const std::function<void()>& changed) {
  if (xcb_connection_t* connection = Connection()) {
    new FrameWatch(window, AtomsOf(connection).frameExtents, changed);
  }
}
