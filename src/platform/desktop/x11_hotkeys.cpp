/*
 * Provides global hotkeys on X11 through one worker thread, started on the first Register, which
 * owns the X connection and keymap, grabs keys on the root window and turns their press and
 * release events into the registered callbacks. Callers on other threads hand work to it through
 * run, which queues a packaged task, wakes the worker's poll through an eventfd and waits for it
 * to finish, so the worker makes every X request. The handler table is shared under tableMu
 * between Register's tasks and event handling, while the held-key map is touched only on the
 * worker.
 */
#include "platform/desktop/x11_hotkeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <set>
#include <vector>

#include "base/rt.h"
#include "platform/desktop/x11_key_names.h"

#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace desktop {

namespace {

// The X protocol error code a grab gets when another client already holds that key combination;
// grab reports it as "taken".
constexpr std::uint8_t kBadAccess = 10;

// One registered hotkey: the keycode and real-modifier mask it was grabbed with, which onPress
// compares against, and its callbacks, which run on the hotkey thread.
struct Handler {
  std::uint8_t keycode = 0;
  std::uint16_t mods = 0;
  std::function<void()> press;
  std::function<void()> release;
};

}  // namespace

struct X11Hotkeys::Thread {
  // The constructor blocks until the worker has tried to connect, so failure is settled before any
  // caller reads it. The worker enters its loop only when the connection, XKB and the keymap are
  // all up.
  Thread() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    worker = std::jthread([this, &ready](std::stop_token st) {
      base::setThreadRole(base::ThreadRole::Control);
      connect();
      ready.set_value();
      if (!failure) loop(st);
    });
    started.wait();
  }

  ~Thread() {
    // The eventfd is poked so that a poll blocked with no timeout returns. The X and XKB objects
    // are freed only after join, because the worker uses them.
    worker.request_stop();
    poke();
    worker.join();
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (conn) xcb_disconnect(conn);
    close(wake);
  }

  void poke() {
    // Adds 1 to the eventfd counter, which makes it readable; several pokes before one read fold
    // into a single wakeup.
    const std::uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  }

  // Runs fn on the hotkey thread and waits for it.
  void run(std::function<void()> fn) {
    std::packaged_task<void()> task(std::move(fn));
    auto done = task.get_future();
    {
      std::lock_guard lock(queueMu);
      queue.push_back(std::move(task));
    }
    poke();
    // Blocks the caller until the worker has run the task, so it must not be called from the
    // worker itself, which would then wait forever.
    done.wait();
  }

  // ---- on the hotkey thread ----

  void connect() {
    // A null display name lets the DISPLAY environment variable choose the server.
    conn = xcb_connect(nullptr, nullptr);
    if (int e = xcb_connection_has_error(conn)) {
      failure = e;
      return;
    }
    // Every grab is made on the first screen's root window.
    root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    if (!xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      failure = 1;
      return;
    }
    // Held keys repeat as presses alone, without the release in between.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    free(xcb_xkb_per_client_flags_reply(
        conn, xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(conn);
    keymap = xkb ? xkb_x11_keymap_new_from_device(xkb, conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap) {
      failure = 1;
      return;
    }
    // Finds which real modifier bits Alt, Super and NumLock occupy in this server's mapping,
    // falling back to Mod1, Mod4 and Mod2.
    alt = modifierOf({XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L}, XCB_MOD_MASK_1);
    super = modifierOf({XKB_KEY_Super_L, XKB_KEY_Super_R}, XCB_MOD_MASK_4);
    numLock = modifierOf({XKB_KEY_Num_Lock}, XCB_MOD_MASK_2);
  }

  // The real modifier bit a key with one of these symbols sets.
  std::uint16_t modifierOf(std::initializer_list<xkb_keysym_t> syms, std::uint16_t fallback) {
    // Scans the eight modifier rows in order and returns the first row holding a key whose group
    // 0, level 0 symbol is one of syms. If Alt_L sits in row 3, the result is 1 << 3 = 0x08, the
    // Mod1 bit.
    auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
    if (!reply) return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int per = reply->keycodes_per_modifier;
    std::uint16_t found = 0;
    for (int mod = 0; mod < 8 && !found; ++mod) {
      for (int k = 0; k < per && !found; ++k) {
        const xcb_keycode_t kc = codes[mod * per + k];
        if (!kc) continue;
        const xkb_keysym_t* s = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &s);
        for (int i = 0; i < n && !found; ++i)
          for (xkb_keysym_t want : syms)
            if (s[i] == want) found = static_cast<std::uint16_t>(1u << mod);
      }
    }
    free(reply);
    return found ? found : fallback;
  }

  void loop(std::stop_token st) {
    // Watches the X socket and the eventfd. Buffered events are drained before each poll, because
    // poll sees only what is still waiting on the socket.
    pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wake, POLLIN, 0}};
    while (!st.stop_requested()) {
      drainEvents();
      runQueued();
      if (xcb_connection_has_error(conn)) {
        // The display is gone: nothing more can fire; still serve calls.
        fds[0].fd = -1;
      }
      // A poll failure other than an interrupted call ends the loop.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      // Reading resets the eventfd counter so that the next poll can block again.
      std::uint64_t n;
      (void)!read(wake, &n, sizeof n);
    }
    // Tasks that were queued when the stop came still run, so their callers stop waiting.
    runQueued();
  }

  // Takes one task at a time under the lock and runs it unlocked, so a task may take tableMu and
  // callers can queue more while it runs.
  void runQueued() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::lock_guard lock(queueMu);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  }

  void drainEvents() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
      // The top bit marks events that another client sent; masking it handles them like events
      // from the server.
      const std::uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) {
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        onPress(k->detail, k->state);
      } else if (type == XCB_KEY_RELEASE) {
        onRelease(reinterpret_cast<xcb_key_release_event_t*>(ev)->detail);
      }
      free(ev);
    }
  }

  // Keeps only Shift, Control, Alt and Super, so Caps Lock, Num Lock and any other bits in the
  // state do not prevent a match.
  std::uint16_t significant(std::uint16_t state) const {
    const std::uint16_t mask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt | super;
    return state & mask;
  }

  void onPress(std::uint8_t keycode, std::uint16_t state) {
    // With detectable auto-repeat, a held key sends presses alone, so a keycode already in down
    // means a repeat, and press runs once per hold.
    if (down.count(keycode)) return;  // the key's own auto-repeat
    std::function<void()> fn;
    {
      std::lock_guard lock(tableMu);
      for (const auto& [id, h] : handlers) {
        // The first matching handler in id order wins. The held key records its id, so the release
        // goes to the same handler even if the modifiers changed in between.
        if (h.keycode == keycode && h.mods == significant(state)) {
          down[keycode] = id;
          fn = h.press;
          break;
        }
      }
    }
    // The callback runs after the lock is released, so tableMu is not held while it runs.
    if (fn) fn();
  }

  void onRelease(std::uint8_t keycode) {
    auto it = down.find(keycode);
    if (it == down.end()) return;
    const int id = it->second;
    down.erase(it);
    std::function<void()> fn;
    {
      std::lock_guard lock(tableMu);
      // When the handler has been unregistered in the meantime, nothing runs.
      if (auto h = handlers.find(id); h != handlers.end()) fn = h->second.release;
    }
    if (fn) fn();
  }

  std::vector<std::uint16_t> lockVariants(std::uint16_t mods) const {
    // The four masks a grab needs. Control (0x04) with NumLock on Mod2 (0x10) gives 0x04, 0x06,
    // 0x14 and 0x16.
    return {mods, static_cast<std::uint16_t>(mods | XCB_MOD_MASK_LOCK), static_cast<std::uint16_t>(mods | numLock),
            static_cast<std::uint16_t>(mods | XCB_MOD_MASK_LOCK | numLock)};
  }

  void ungrab(std::uint8_t keycode, std::uint16_t mods) {
    for (std::uint16_t m : lockVariants(mods)) xcb_ungrab_key(conn, keycode, root, m);
    sync();
  }

  // A round trip: the server has carried out every request sent before, so
  // a key let go here is free for other programs when the caller goes on.
  void sync() { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }

  // Grabs every Lock/NumLock variant; on the first refusal releases the
  // ones made. Empty text on success, else the status text.
  std::string grab(std::uint8_t keycode, std::uint16_t mods) {
    const auto variants = lockVariants(mods);
    for (std::size_t i = 0; i < variants.size(); ++i) {
      // Each grab is checked with a round trip before the next one; asynchronous modes keep the
      // grab from freezing the keyboard or pointer.
      auto cookie = xcb_grab_key_checked(conn, 1, root, variants[i], keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* err = xcb_request_check(conn, cookie)) {
        const std::uint8_t code = err->error_code;
        free(err);
        // Releases the variants grabbed before the refused one, so a refusal leaves no partial
        // grab behind.
        for (std::size_t j = 0; j < i; ++j) xcb_ungrab_key(conn, keycode, root, variants[j]);
        sync();
        return code == kBadAccess ? "taken" : "error " + std::to_string(code);
      }
    }
    return {};
  }

  const int wake;
  std::jthread worker;
  int failure = 0;  // the connection's error; 0 when up
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  std::uint16_t alt = XCB_MOD_MASK_1, super = XCB_MOD_MASK_4, numLock = XCB_MOD_MASK_2;

  std::mutex queueMu;
  std::deque<std::packaged_task<void()>> queue;

  std::mutex tableMu;  // the handler table's lock: single table operations
  std::map<int, Handler> handlers;
  int nextId = 1;

  std::map<std::uint8_t, int> down;  // hotkey thread only: held key -> handler id
};

X11Hotkeys::X11Hotkeys() = default;
X11Hotkeys::~X11Hotkeys() = default;

X11Hotkeys::Thread* X11Hotkeys::thread() {
  std::lock_guard lock(startMu_);
  // Created under startMu_, so concurrent first calls start a single thread; it lives until the
  // X11Hotkeys object is destroyed.
  if (!thread_) thread_ = std::make_unique<Thread>();
  return thread_.get();
}

base::Result<app::HotkeySystem::Unregister> X11Hotkeys::Register(const app::KeyCombo& combo,
                                                                 std::function<void()> onPress,
                                                                 std::function<void()> onRelease) {
  // The key is named by its XKB name so that the keycode comes from the server's keymap; a combo
  // with no such name is refused before any thread starts.
  const std::string_view name = xkbKeyName(combo.code);
  if (name.empty()) return base::Error{"unsupported"};
  Thread* t = thread();
  // failure holds the xcb connection error code, or 1 when the XKB extension or the keymap could
  // not be set up.
  if (t->failure) return base::errorf("error {}", t->failure);

  std::string refused;
  int id = 0;
  t->run([&] {
    const xkb_keycode_t kc = xkb_keymap_key_by_name(t->keymap, std::string(name).c_str());
    // Core X grabs take 8-bit keycodes, so a code above 255 cannot be grabbed.
    if (kc == XKB_KEYCODE_INVALID || kc > 255) {
      refused = "unsupported";
      return;
    }
    const auto keycode = static_cast<std::uint8_t>(kc);
    std::uint16_t mods = 0;
    if (combo.ctrl) mods |= XCB_MOD_MASK_CONTROL;
    if (combo.alt) mods |= t->alt;
    if (combo.shift) mods |= XCB_MOD_MASK_SHIFT;
    if (combo.meta) mods |= t->super;
    // tableMu is held across the duplicate check, the grab and the insert, so event handling never
    // sees a half-made entry.
    std::lock_guard lock(t->tableMu);
    // A second grab of our own would silently replace the first.
    for (const auto& [other, h] : t->handlers) {
      if (h.keycode == keycode && h.mods == mods) {
        refused = "taken";
        return;
      }
    }
    refused = t->grab(keycode, mods);
    if (!refused.empty()) return;
    id = t->nextId++;
    t->handlers[id] = Handler{keycode, mods, std::move(onPress), std::move(onRelease)};
  });
  if (!refused.empty()) return base::Error{refused};
  // The returned Unregister holds the raw Thread pointer and runs its work on the worker. It drops
  // the held-key entries for the id and ungrabs every variant, and the sync makes the key free for
  // other clients before the call returns.
  return Unregister([t, id] {
    t->run([t, id] {
      Handler h;
      {
        std::lock_guard lock(t->tableMu);
        auto it = t->handlers.find(id);
        // A second Unregister of the same id finds no entry and sends no X request.
        if (it == t->handlers.end()) return;
        h = std::move(it->second);
        t->handlers.erase(it);
      }
      std::erase_if(t->down, [id](const auto& d) { return d.second == id; });
      t->ungrab(h.keycode, h.mods);
    });
  });
}

std::string X11Hotkeys::limitation() const {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // Reports "wayland" when either the session type or a non-empty WAYLAND_DISPLAY indicates a
  // Wayland session; otherwise it returns empty text.
  if ((type && std::string_view(type) == "wayland") || (wl && *wl)) return "wayland";
  return {};
}

}  // namespace desktop
