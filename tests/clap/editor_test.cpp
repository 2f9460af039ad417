/*
 * Exercises the host's X11 editor windows for loaded test plug-ins. Opening a GUI creates a host
 * window that is sized from the plug-in, titled and classed, and that embeds the plug-in's window.
 * The window follows user closes, reopenings and resize requests made from the GUI thread, from
 * process and during parenting. XView is a separate Xlib connection that inspects what the server
 * holds, so every check of an asynchronous change polls with eventually. The plug-in's shared
 * control block sets its answers, such as sizes and resize requests, and records what the host
 * did: window ids and counts of GUI creates, hides and destroys.
 */
#include "clap/gui_thread.h"
#include "clap/instance.h"

#include "plugin_fixture.h"
#include "support/audio_thread_scope.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <random>

namespace {

using hosttest::Control;
using hosttest::eventually;
using hosttest::Folders;
using hosttest::load;
using hosttest::store;

// Installed as the error handler, so that a query on a window that is already destroyed only
// returns a failure status instead of ending the process through Xlib's default handler.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The test's own connection: it sees our requests only once the server has
// run them, so disappearances are awaited.
class XView {
 public:
  // XOpenDisplay(nullptr) uses the DISPLAY variable; if it fails, d_ stays null, ok() answers
  // false and EditorTest skips.
  XView() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXErrors); }
  ~XView() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // A zero id counts as absent; otherwise the window exists while the server still returns its
  // attributes, and the query fails once the window is destroyed.
  bool exists(Window w) {
    XWindowAttributes a;
    return w != 0 && XGetWindowAttributes(d_, w, &a) != 0;
  }
  // In X, IsViewable needs the window and every one of its ancestors mapped, so a child inside an
  // unmapped host reads as not viewable.
  bool viewable(Window w) {
    XWindowAttributes a;
    return w != 0 && XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
  }
  std::pair<int, int> size(Window w) {
    // The attributes start zeroed, so a failed query answers {0, 0}.
    XWindowAttributes a{};
    XGetWindowAttributes(d_, w, &a);
    return {a.width, a.height};
  }
  std::string utf8Property(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    // Reads up to 1024 32-bit units of the property, of any type, without deleting it; a missing
    // property leaves data null and the answer empty.
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) == Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }
  // WM_NAME as a window manager reads it: decoded by its type.
  std::string wmName(Window w) {
    XTextProperty prop{};
    std::string out;
    // XGetWMName returns zero when the window has no WM_NAME, which reads as an empty name.
    if (XGetWMName(d_, w, &prop) == 0) return out;
    char** list = nullptr;
    int n = 0;
    // The conversion follows the property's encoding, so both a STRING and a UTF8_STRING title
    // come back as UTF-8; only the first string of the list is used.
    if (Xutf8TextPropertyToTextList(d_, &prop, &list, &n) == Success && n > 0) out = list[0];
    if (list != nullptr) XFreeStringList(list);
    XFree(prop.value);
    return out;
  }
  std::string windowClass(Window w) {
    XClassHint h{};
    std::string out;
    if (XGetClassHint(d_, w, &h) != 0) {
      // Joined as instance name, slash, class name.
      out = std::string(h.res_name) + "/" + h.res_class;
      XFree(h.res_name);
      XFree(h.res_class);
    }
    return out;
  }
  Window parentOf(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // Only the parent is needed; the children list is freed when the server returned one.
    if (XQueryTree(d_, w, &root, &parent, &children, &n) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent;
  }
  // Windows anywhere on the screen whose _NET_WM_NAME is title.
  int countTitled(const std::string& title) { return countBelow(DefaultRootWindow(d_), title); }
  // What a window manager sends when the user clicks the close button.
  void sendDelete(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    // data.l[0] names the protocol and data.l[1] its timestamp; with an empty event mask,
    // XSendEvent delivers the message to the client that created the window, as a window manager's
    // message would be.
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    // Flushes so that the message reaches the server before the test starts waiting.
    XFlush(d_);
  }

 private:
  int countBelow(Window w, const std::string& title) {
    // Counts this window if its title matches, then walks every child recursively, so windows
    // nested under frames are found too.
    int n = utf8Property(w, "_NET_WM_NAME") == title ? 1 : 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A failed query, for example on a window destroyed during the walk, ends that branch with
    // what has been counted so far.
    if (XQueryTree(d_, w, &root, &parent, &children, &count) == 0) return n;
    for (unsigned i = 0; i < count; ++i) n += countBelow(children[i], title);
    if (children != nullptr) XFree(children);
    return n;
  }
  Display* d_;
};

class EditorTest : public testing::Test {
 protected:
  void SetUp() override {
    // Skips instead of failing when no X server is reachable; x_ has already tried to connect by
    // the time this runs.
    if (std::getenv("DISPLAY") == nullptr || !x_.ok()) GTEST_SKIP() << "needs the test X display";
    path_ = folders_.install("test_plugins", "a/t.clap");
    ctl_ = std::make_unique<Control>(path_);
    // A random suffix keeps this test's titles apart from other windows on the same display, which
    // countTitled searches.
    title_ = "Gain editor " + std::to_string(std::random_device{}());
  }
  std::unique_ptr<clap::Instance> loadPlugin(const std::string& id) {
    auto r = clap::Load(path_, id, 48000, 8192);
    EXPECT_TRUE(r) << r.error().text;
    return r ? std::move(*r) : nullptr;
  }
  tp_control& ctl() { return *ctl_->get(); }
  // The plug-in stores the parent window it was given in the control block; that id is the host
  // window.
  Window hostWindow() { return static_cast<Window>(hosttest::load(ctl().gui_parent)); }

  XView x_;
  Folders folders_;
  std::string path_, title_;
  std::unique_ptr<Control> ctl_;
};

TEST_F(EditorTest, WindowTakesThePluginSizeAndEmbedsIt) {
  const struct {
    std::uint32_t w, h;
    std::pair<int, int> want;
  } cases[] = {{800, 600, {800, 600}}, {0, 0, {640, 480}}};
  for (const auto& c : cases) {
    store(ctl().gui_width, c.w);
    store(ctl().gui_height, c.h);
    auto inst = loadPlugin("sorv.test.gain");
    ASSERT_TRUE(inst->HasGUI());
    ASSERT_TRUE(inst->OpenGUI(title_));
    const Window host = hostWindow();
    ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
    EXPECT_EQ(x_.size(host), c.want);
    EXPECT_EQ(x_.utf8Property(host, "_NET_WM_NAME"), title_);
    EXPECT_EQ(x_.windowClass(host), "sorvanex/SOVPluginHost");
    const Window child = static_cast<Window>(hosttest::load(ctl().gui_child));
    // The plug-in's own window must sit inside the host window, i.e. be embedded.
    EXPECT_EQ(x_.parentOf(child), host);
    EXPECT_TRUE(eventually([&] { return x_.viewable(child); }));
    inst->CloseGUI();
    // The wait covers the server destroying the window after CloseGUI returns.
    EXPECT_TRUE(eventually([&] { return !x_.exists(host); }));
  }
}

TEST_F(EditorTest, SecondOpenRaisesTheSameWindowAndKeepsItsTitle) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window host = hostWindow();
  // The second open passes another title, yet the same window keeps the first title and the
  // plug-in GUI is created only once.
  ASSERT_TRUE(inst->OpenGUI("another title"));
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  EXPECT_EQ(hostWindow(), host);
  EXPECT_EQ(x_.countTitled(title_), 1);
  EXPECT_EQ(x_.countTitled("another title"), 0);
  EXPECT_EQ(load(ctl().gui_created), 1);
}

TEST_F(EditorTest, UserCloseDestroysThePluginGuiAndAllowsReopening) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window first = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(first); }));
  // Acts as the user closing the window; the plug-in GUI must then be hidden and destroyed without
  // any call from the test.
  x_.sendDelete(first);
  ASSERT_TRUE(eventually([&] { return load(ctl().gui_destroyed) == 1; }));
  EXPECT_EQ(load(ctl().gui_hidden), 1);
  EXPECT_TRUE(eventually([&] { return !x_.exists(first); }));
  // After a user close, the instance opens again with a fresh plug-in GUI and exactly one window
  // bearing the title.
  ASSERT_TRUE(inst->OpenGUI(title_));
  EXPECT_EQ(load(ctl().gui_created), 2);
  EXPECT_TRUE(eventually([&] { return x_.viewable(hostWindow()); }));
  EXPECT_EQ(x_.countTitled(title_), 1);
}

TEST_F(EditorTest, PluginResizeRequestResizesTheWindow) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window host = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  // The plug-in asks for a resize through the host's gui extension; 1 means the host accepted it,
  // and the window must follow.
  ASSERT_EQ(ctl_->fn<int(std::uint32_t, std::uint32_t)>("tp_request_resize")(320, 240), 1);
  EXPECT_TRUE(eventually([&] { return x_.size(host) == std::pair{320, 240}; }));
}

// CLAP allows request_resize on any thread: asked from inside process, it
// returns at once even while the GUI thread is held, and the window takes
// the size on the GUI thread afterwards.
TEST_F(EditorTest, ResizeAskedInsideProcessNeverWaitsForTheGuiThread) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window host = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  // Makes the plug-in call request_resize with 360 by 280 from inside its process call.
  store(ctl().resize_from_process[0], 360u);
  store(ctl().resize_from_process[1], 280u);

  // The flags are held by shared_ptr, so the call queued on the GUI thread owns them through its
  // copies.
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::thread holder([held, release] {
    // Occupies the GUI thread with a call that spins until release is set, so any work the resize
    // needs on that thread has to wait.
    clap::GuiThread::get()->call([held, release] {
      held->store(true);
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  ASSERT_TRUE(eventually([&] { return held->load(); }));
  std::thread([&] {
    std::vector<float> l(64), r(64);
    testsupport::AudioThreadScope audio;
    // One block runs on an audio-role thread, and the plug-in requests the resize inside it.
    inst->ProcessInPlace(l, r);
  }).join();
  // The plug-in recorded that request_resize returned while the GUI thread was still held.
  EXPECT_EQ(load(ctl().resize_requests_returned), 1);
  EXPECT_EQ(x_.size(host), (std::pair{640, 480}));  // not yet: the GUI thread is held
  release->store(true);
  holder.join();
  // Once the GUI thread is free, the queued resize reaches the window.
  EXPECT_TRUE(eventually([&] { return x_.size(host) == std::pair{360, 280}; }));
}

TEST_F(EditorTest, ResizeRequestedWhileBeingParentedIsKept) {
  store(ctl().gui_width, 800u);
  store(ctl().gui_height, 600u);
  // The plug-in asks for 500 by 400 while it is being given its parent; the window must end at
  // that size and not at the reported 800 by 600.
  store(ctl().resize_in_parent[0], 500u);
  store(ctl().resize_in_parent[1], 400u);
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window host = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  EXPECT_TRUE(eventually([&] { return x_.size(host) == std::pair{500, 400}; }));
}

TEST_F(EditorTest, CloseOfTheInstanceClosesTheEditorBeforeStopping) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(title_));
  const Window host = hostWindow();
  inst->Close();
  // Zero means no editor was still open when the plug-in was stopped, so Close hid and destroyed
  // the GUI first.
  EXPECT_EQ(load(ctl().gui_open_at_stop), 0);
  EXPECT_EQ(load(ctl().gui_hidden), 1);
  EXPECT_EQ(load(ctl().gui_destroyed), 1);
  EXPECT_TRUE(eventually([&] { return !x_.exists(host); }));
}

TEST_F(EditorTest, NoEditorMeansNoWindowButTrue) {
  auto inst = loadPlugin("sorv.test.noop");
  EXPECT_FALSE(inst->HasGUI());
  // A plug-in without an editor still gets true, and no window with the title shows up within 50
  // ms.
  EXPECT_TRUE(inst->OpenGUI(title_));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(x_.countTitled(title_), 0);
}

// Both names carry a title beyond ASCII as it was given.
TEST_F(EditorTest, TitlesReadTheSameUnderBothNames) {
  auto inst = loadPlugin("sorv.test.gain");
  // Adds an umlaut and an em dash, so both the UTF-8 name and WM_NAME must carry text that is not
  // ASCII unchanged.
  const std::string title = title_ + " Küche — Gain";
  ASSERT_TRUE(inst->OpenGUI(title));
  const Window host = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  EXPECT_EQ(x_.utf8Property(host, "_NET_WM_NAME"), title);
  EXPECT_EQ(x_.wmName(host), title);
}

TEST_F(EditorTest, EmptyTitleGivesAnEmptyCaption) {
  auto inst = loadPlugin("sorv.test.gain");
  ASSERT_TRUE(inst->OpenGUI(""));
  const Window host = hostWindow();
  ASSERT_TRUE(eventually([&] { return x_.viewable(host); }));
  EXPECT_EQ(x_.utf8Property(host, "_NET_WM_NAME"), "");
  // Both name properties read back empty; a missing property would read empty as well.
  EXPECT_EQ(x_.utf8Property(host, "WM_NAME"), "");
}

}  // namespace
