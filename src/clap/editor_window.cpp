/*
 * Opens top-level X11 windows through XCB to hold plug-in editors, on one connection that is
 * shared and lazily created. display() builds a single Display the first time it is called. It
 * connects, picks the screen, interns atoms, and has the running GuiThread poll the connection's
 * socket and call a hook, both of which run handleEvents. create() sets up a window, its titles,
 * class, close protocol and fixed size hints, then records the user-close handler in onClose under
 * the window id. The destructor removes that entry and destroys the window. handleEvents sends
 * WM_DELETE_WINDOW messages to the handler for that window, so the first call to display() must
 * come from the GUI thread while its loop is running.
 */
#include "clap/editor_window.h"

#include "base/assert_role.h"
#include "clap/gui_thread.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <map>
#include <string>

namespace clap {

namespace {

// The host's X connection, opened by the first editor and kept for the
// process's life (GUI thread only).
struct Display {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  // Each interned atom is XCB_ATOM_NONE if its intern request got no reply; the last two are
  // predefined and need no round trip.
  xcb_atom_t wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8 = 0, netActive = 0,
             wmNormalHints = 0, wmSizeHints = 0;
  // Keyed by X window id: create() inserts an entry and ~EditorWindow erases it, so a close
  // message for an unknown window is ignored.
  std::map<xcb_window_t, std::function<void()>> onClose;
  // Zero means the socket is not watched; it is reset to zero once the server is gone, so unwatch
  // runs at most once.
  GuiThread::Token watch = 0;

  void handleEvents() {
    if (watch != 0 && xcb_connection_has_error(conn)) {
      // The server went away: stop polling a dead socket.
      GuiThread::running()->unwatch(watch);
      watch = 0;
      return;
    }
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      // Masking with 0x7f clears the bit X sets on events delivered by SendEvent, so client
      // messages forwarded by the window manager still match.
      if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
        // For WM_PROTOCOLS messages, the first 32-bit data word names the protocol; only
        // WM_DELETE_WINDOW is acted on.
        if (cm->type == wmProtocols && cm->data.data32[0] == wmDelete) {
          if (auto it = onClose.find(cm->window); it != onClose.end()) {
            // The handler may erase this map entry, which would leave `it` dangling, so the loop
            // never uses `it` again after the call.
            auto handler = it->second;  // the handler may destroy the window
            handler();
          }
        }
      }
      // XCB allocates each event with malloc, so it is released with free whatever its type.
      std::free(ev);
    }
  }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // only_if_exists is 0, so the server creates the atom if it does not exist yet; the call blocks
  // for the reply.
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

Display* display() {
  // A function-local static is initialised once. If the connect fails, null is cached and later
  // calls never try again.
  static Display* d = [] () -> Display* {
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    auto* dp = new Display();
    dp->conn = c;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator forward to the screen number the connection chose, stopping early
    // if the roots run out.
    for (int i = 0; i < screenNo && it.rem > 0; ++i) xcb_screen_next(&it);
    dp->screen = it.data;
    dp->wmProtocols = atom(c, "WM_PROTOCOLS");
    dp->wmDelete = atom(c, "WM_DELETE_WINDOW");
    dp->netWmName = atom(c, "_NET_WM_NAME");
    dp->utf8 = atom(c, "UTF8_STRING");
    dp->netActive = atom(c, "_NET_ACTIVE_WINDOW");
    dp->wmNormalHints = XCB_ATOM_WM_NORMAL_HINTS;
    dp->wmSizeHints = XCB_ATOM_WM_SIZE_HINTS;
    // Needs a GuiThread already running on this thread: both the socket watch and the hook are
    // registered with it.
    auto* gui = GuiThread::running();
    dp->watch = gui->watch(xcb_get_file_descriptor(c), POLLIN, [dp](short) { dp->handleEvents(); });
    // Replies read by other calls may leave events queued in the library.
    gui->addHook([dp] { dp->handleEvents(); });
    return dp;
  }();
  return d;
}

// X sizes are 16-bit; editors larger than this are not plausible.
std::uint32_t clampSize(std::uint32_t v) { return v == 0 ? 1 : (v > 16384 ? 16384 : v); }

// WM_NORMAL_HINTS with equal minimum and maximum size: not resizable.
void setFixedSize(Display* d, xcb_window_t w, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kPSize = 1 << 3, kPMinSize = 1 << 4, kPMaxSize = 1 << 5;
  // Eighteen 32-bit words of WM_SIZE_HINTS: word 0 holds the flags, 3–4 the size, 5–6 the minimum,
  // 7–8 the maximum. For 640×480, word 0 is 8|16|32 = 56 and words 3–8 are 640, 480, 640, 480,
  // 640, 480.
  std::array<std::uint32_t, 18> hints{};
  hints[0] = kPSize | kPMinSize | kPMaxSize;
  hints[3] = width;
  hints[4] = height;
  hints[5] = width;
  hints[6] = height;
  hints[7] = width;
  hints[8] = height;
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, w, d->wmNormalHints, d->wmSizeHints, 32,
                      hints.size(), hints.data());
}

}  // namespace

std::unique_ptr<EditorWindow> EditorWindow::create(std::string_view title, std::uint32_t width,
                                                   std::uint32_t height,
                                                   std::function<void()> onUserClose) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  Display* d = display();
  if (d == nullptr) return nullptr;
  // Clamping first keeps the uint16 casts below exact, for example 20000 becomes 16384 and 0
  // becomes 1.
  width = clampSize(width);
  height = clampSize(height);
  const xcb_window_t w = xcb_generate_id(d->conn);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  // Values must follow the mask's bit order: the background pixel comes before the event mask.
  const std::uint32_t values[] = {d->screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  auto cookie = xcb_create_window_checked(d->conn, XCB_COPY_FROM_PARENT, w, d->screen->root, 0, 0,
                                          static_cast<std::uint16_t>(width),
                                          static_cast<std::uint16_t>(height), 0,
                                          XCB_WINDOW_CLASS_INPUT_OUTPUT, d->screen->root_visual,
                                          mask, values);
  // xcb_request_check flushes and waits for the server. On failure the error is freed and no
  // handler is stored for the id.
  if (xcb_generic_error_t* err = xcb_request_check(d->conn, cookie)) {
    std::free(err);
    return nullptr;
  }
  // The length is in bytes, not characters, as the 8-bit property format requires.
  const auto len = static_cast<std::uint32_t>(title.size());
  // The title is UTF-8: typed STRING it would read as Latin-1.
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, d->utf8, 8, len,
                      title.data());
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, w, d->netWmName, d->utf8, 8, len,
                      title.data());
  static constexpr char kClass[] = "sorvanex\0SOVPluginHost";
  // sizeof includes the final NUL, so both NUL-separated WM_CLASS strings arrive terminated.
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kClass, kClass);
  // Listing WM_DELETE_WINDOW makes the close button send a client message, which handleEvents
  // turns into onUserClose.
  xcb_change_property(d->conn, XCB_PROP_MODE_REPLACE, w, d->wmProtocols, XCB_ATOM_ATOM, 32, 1,
                      &d->wmDelete);
  setFixedSize(d, w, width, height);
  xcb_flush(d->conn);
  // The handler is recorded only after every property is set, so a failed create leaves no entry
  // behind.
  d->onClose[w] = std::move(onUserClose);
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<EditorWindow> win(new EditorWindow());
  win->id_ = w;
  return win;
}

EditorWindow::~EditorWindow() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  Display* d = display();
  // The entry is erased before the window is destroyed, so no close handler runs for an id that is
  // already gone.
  d->onClose.erase(id_);
  xcb_destroy_window(d->conn, id_);
  xcb_flush(d->conn);
}

void EditorWindow::show() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  Display* d = display();
  xcb_map_window(d->conn, id_);
  xcb_flush(d->conn);
}

void EditorWindow::raise() {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  Display* d = display();
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  // Restacks the window locally. The _NET_ACTIVE_WINDOW message below asks the window manager for
  // focus, since it may override the stacking.
  xcb_configure_window(d->conn, id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // EWMH: source indication 2 (pager-like), so the window manager obeys.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = id_;
  ev.type = d->netActive;
  ev.data.data32[0] = 2;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root with substructure redirect and notify masks, which is where the window
  // manager listens.
  xcb_send_event(d->conn, 0, d->screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(d->conn);
}

void EditorWindow::resize(std::uint32_t width, std::uint32_t height) {
  SORV_ASSERT_ROLE(base::ThreadRole::PluginGui);
  Display* d = display();
  width = clampSize(width);
  height = clampSize(height);
  // The hints are replaced first, because the fixed minimum and maximum would otherwise hold the
  // window at its old size.
  setFixedSize(d, id_, width, height);
  const std::uint32_t size[] = {width, height};
  xcb_configure_window(d->conn, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_flush(d->conn);
}

}  // namespace clap
