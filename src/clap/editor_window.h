// Top-level X11 windows that hold plug-in editors, on the host's own X
// connection (XCB, so X errors never end the process).
//
// Threads: GUI thread only. The connection opens with the first window and
// its events are handled by the GUI thread's loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace clap {

class EditorWindow {
 public:
  // A window with the given title and client size, not yet shown; the user
  // can move, minimise and close it but not resize it. onUserClose runs when
  // the user closes it (the window is still there; destroying it is the
  // handler's business). Null without an X display.
  static std::unique_ptr<EditorWindow> create(std::string_view title, std::uint32_t width,
                                              std::uint32_t height,
                                              std::function<void()> onUserClose);
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // The X window id handed to plug-ins as their parent.
  std::uint32_t id() const { return id_; }
  void show();
  // Brings the window to the front and asks the window manager to focus it.
  void raise();
  // New client size; the position stays.
  void resize(std::uint32_t width, std::uint32_t height);

 private:
  EditorWindow() = default;
  std::uint32_t id_ = 0;
};

}  // namespace clap
