// A shell without a window, for tests and the page's end-to-end host: it
// keeps the window state the operations set, answers dialogs from queued
// answers and hands events to a sink (the test transport).
//
// Threads: every method may be called from any thread (one lock).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "app/desktop/shell.h"

namespace app {

class TestShell final : public Shell {
 public:
  struct Window {
    bool visible = false;
    WindowSize size{920, 660};
    WindowSize minSize;
    WindowPos pos;
    bool centred = false;  // last placement was Centre
    bool onTop = false;
    bool maximised = false;  // as the window manager would set them
    bool fullScreen = false;
  };
  using EmitSink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

  void setEmitSink(EmitSink sink);
  Window window() const;
  void setWindowState(bool maximised, bool fullScreen);
  std::vector<std::pair<std::string, nlohmann::json>> events() const;
  bool quitRequested() const;
  // Next answers of file dialogs and questions, in order; empty queues
  // answer "cancelled" and "no".
  void queueFileAnswer(std::string path);
  void queueAskAnswer(bool yes);
  // Next answers of question boxes (a label, "" for none, or an error); an
  // empty queue answers "".
  void queueQuestionAnswer(base::Result<std::string> answer);
  // Every question box shown so far, in order.
  std::vector<Question> questions() const;
  // Every file dialog shown so far, in order.
  std::vector<FileDialog> dialogs() const;

  void Emit(const std::string& name, const nlohmann::json& payload) override;
  void Quit() override;
  void Show() override;
  void Hide() override;
  void SetSize(WindowSize s) override;
  WindowSize Size() override;
  void SetMinSize(WindowSize s) override;
  void SetPosition(WindowPos p) override;
  WindowPos Position() override;
  void Centre() override;
  void SetAlwaysOnTop(bool on) override;
  std::vector<Screen> Screens() override;
  bool MaximisedOrFullScreen() override;
  std::string OpenFile(const FileDialog& d) override;
  std::string SaveFile(const FileDialog& d) override;
  bool Ask(const std::string& title, const std::string& message) override;
  base::Result<std::string> AskButtons(const Question& q) override;
  void OpenURL(const std::string& url) override;

 private:
  std::string nextFile(const FileDialog& d);

  mutable std::mutex mu_;
  Window win_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  EmitSink sink_;
  std::deque<std::string> files_;
  std::vector<FileDialog> dialogs_;
  std::deque<bool> asks_;
  std::deque<base::Result<std::string>> answers_;
  std::vector<Question> questions_;
  bool quit_ = false;
};

}  // namespace app
