// The desktop shell as the application object sees it: window operations,
// dialogs, quit and events to the page. Implemented by the GTK shell and by
// the test shell.
//
// Thread contract: every method may be called from any thread; window and
// dialog calls are carried out on the shell's main thread and wait for it
// (called on the main thread they run at once). After the shell's loop has
// ended they do nothing and answer empty values. Never call the shell while
// holding the engine lock. Sizes and positions are in pixels of the window's
// content area and of the desktop.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace app {

struct WindowSize {
  int w = 0;
  int h = 0;
  bool operator==(const WindowSize&) const = default;
};

struct WindowPos {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPos&) const = default;
};

// One monitor: its whole area and the part not taken by panels.
struct Screen {
  int x = 0, y = 0, w = 0, h = 0;
  int workX = 0, workY = 0, workW = 0, workH = 0;
  bool primary = false;
};

// How a save dialog's chosen name is completed with the program's extension.
enum class AddExtension {
  Never,
  WhenNone,   // the name has no "." after its last "/"
  WhenOther,  // the name does not end in the extension (letter case ignored)
};

// A file dialog with exactly one filter ("Preset (*.json)", "*.json";
// several patterns are separated by ";" and match regardless of case).
struct FileDialog {
  std::string title;
  std::string filterName;
  std::string filterPattern;
  std::string defaultName;  // save dialogs: proposed file name
  std::string defaultDir;   // empty: the toolkit's choice
  std::string extension;    // save dialogs: ".txt", added as addExtension says
  AddExtension addExtension = AddExtension::Never;
};

// The path a save dialog's answer stands for: `path` completed with the
// dialog's extension. Shells ask before replacing this path, not only the
// one typed; the operations complete the answer the same way (an already
// completed path stays as it is). An empty path (cancelled) stays empty.
inline std::string completedPath(const FileDialog& d, std::string path) {
  if (path.empty() || d.addExtension == AddExtension::Never) return path;
  if (d.addExtension == AddExtension::WhenNone) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += d.extension;
    return path;
  }
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  bool ends = path.size() >= d.extension.size();
  for (std::size_t i = 0; ends && i < d.extension.size(); ++i) {
    ends = lower(path[path.size() - d.extension.size() + i]) == lower(d.extension[i]);
  }
  if (!ends) path += d.extension;
  return path;
}

// A question box: one button per label, the first the default; the last
// also answers Esc in toolkits that map it to a button, which ours do not.
struct Question {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  bool operator==(const Question&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload to the page; never waits for it.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
  // Sends the event once for each payload, in this order, at one go: a page
  // that redraws after each script it runs then redraws once for all.
  virtual void EmitEach(const std::string& name, const std::vector<nlohmann::json>& payloads) {
    for (const auto& p : payloads) Emit(name, p);
  }
  // Ends the window message loop; OnShutdown follows on the main thread.
  virtual void Quit() = 0;

  // Window.
  virtual void Show() = 0;  // also un-minimises and raises
  virtual void Hide() = 0;
  virtual void SetSize(WindowSize s) = 0;
  virtual WindowSize Size() = 0;
  virtual void SetMinSize(WindowSize s) = 0;
  virtual void SetPosition(WindowPos p) = 0;
  virtual WindowPos Position() = 0;
  virtual void Centre() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual std::vector<Screen> Screens() = 0;
  // Whether the window manager shows the window maximised or full screen.
  virtual bool MaximisedOrFullScreen() = 0;

  // Dialogs. File dialogs answer the chosen path, or an empty text when
  // cancelled. Ask shows a yes/no question and answers true for yes.
  virtual std::string OpenFile(const FileDialog& d) = 0;
  virtual std::string SaveFile(const FileDialog& d) = 0;
  virtual bool Ask(const std::string& title, const std::string& message) = 0;
  // Shows the question box and answers the label of the button that closed
  // it; the empty text when it was closed without a button (Esc, the
  // window's close); an error when it could not be shown.
  virtual base::Result<std::string> AskButtons(const Question& q) = 0;

  // Opens an http(s) address in the system's browser.
  virtual void OpenURL(const std::string& url) = 0;
};

}  // namespace app
