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

#include <string>
#include <vector>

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

// A file dialog with exactly one filter ("Preset (*.json)", "*.json").
struct FileDialog {
  std::string title;
  std::string filterName;
  std::string filterPattern;
  std::string defaultName;  // save dialogs: proposed file name
  std::string defaultDir;   // empty: the toolkit's choice
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload to the page; never waits for it.
  virtual void Emit(const std::string& name, const nlohmann::json& payload) = 0;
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

  // Dialogs. File dialogs answer the chosen path, or an empty text when
  // cancelled. Ask shows a yes/no question and answers true for yes.
  virtual std::string OpenFile(const FileDialog& d) = 0;
  virtual std::string SaveFile(const FileDialog& d) = 0;
  virtual bool Ask(const std::string& title, const std::string& message) = 0;

  // Opens an http(s) address in the system's browser.
  virtual void OpenURL(const std::string& url) = 0;
};

}  // namespace app
