/*
 * Implements the windowless Shell by recording state under one mutex. Window operations update a
 * Window record that tests read back through window(). Dialogs and questions are logged and
 * answered from FIFO queues that tests fill beforehand. Events are both stored and forwarded to an
 * optional sink.
 */
#include "support/test_shell.h"

#include <algorithm>

namespace app {

void TestShell::setEmitSink(EmitSink sink) {
  std::lock_guard l(mu_);
  sink_ = std::move(sink);
}

TestShell::Window TestShell::window() const {
  std::lock_guard l(mu_);
  return win_;
}

std::vector<std::pair<std::string, nlohmann::json>> TestShell::events() const {
  std::lock_guard l(mu_);
  return events_;
}

bool TestShell::quitRequested() const {
  std::lock_guard l(mu_);
  return quit_;
}

void TestShell::queueFileAnswer(std::string path) {
  std::lock_guard l(mu_);
  files_.push_back(std::move(path));
}

void TestShell::queueAskAnswer(bool yes) {
  std::lock_guard l(mu_);
  asks_.push_back(yes);
}

void TestShell::Emit(const std::string& name, const nlohmann::json& payload) {
  EmitSink sink;
  {
    std::lock_guard l(mu_);
    events_.emplace_back(name, payload);
    // The sink is copied under the lock and called after it is released. A sink that calls back
    // into this shell, such as window() or events(), therefore does not block on the non-recursive
    // mutex.
    sink = sink_;
  }
  if (sink) sink(name, payload);
}

void TestShell::Quit() {
  std::lock_guard l(mu_);
  quit_ = true;
}

void TestShell::Show() {
  std::lock_guard l(mu_);
  win_.visible = true;
}

void TestShell::Hide() {
  std::lock_guard l(mu_);
  win_.visible = false;
}

void TestShell::SetSize(WindowSize s) {
  std::lock_guard l(mu_);
  // Requests below the minimum are raised to it: with minSize {1000, 700}, SetSize({800, 800})
  // stores {1000, 800}.
  win_.size = {std::max(s.w, win_.minSize.w), std::max(s.h, win_.minSize.h)};
}

void TestShell::setWindowState(bool maximised, bool fullScreen) {
  std::lock_guard l(mu_);
  win_.maximised = maximised;
  win_.fullScreen = fullScreen;
}

bool TestShell::MaximisedOrFullScreen() {
  std::lock_guard l(mu_);
  return win_.maximised || win_.fullScreen;
}

WindowSize TestShell::Size() {
  std::lock_guard l(mu_);
  return win_.size;
}

void TestShell::SetMinSize(WindowSize s) {
  std::lock_guard l(mu_);
  win_.minSize = s;
  // Raising the minimum also grows the current size to meet it, so size never stays below minSize.
  win_.size = {std::max(win_.size.w, s.w), std::max(win_.size.h, s.h)};
}

void TestShell::SetPosition(WindowPos p) {
  std::lock_guard l(mu_);
  win_.pos = p;
  win_.centred = false;
}

WindowPos TestShell::Position() {
  std::lock_guard l(mu_);
  return win_.pos;
}

void TestShell::Centre() {
  std::lock_guard l(mu_);
  // Centres on the single 1920x1080 screen that Screens() reports, so the default 920x660 window
  // lands at (500, 210).
  win_.pos = {(1920 - win_.size.w) / 2, (1080 - win_.size.h) / 2};
  win_.centred = true;
}

void TestShell::SetAlwaysOnTop(bool on) {
  std::lock_guard l(mu_);
  win_.onTop = on;
}

std::vector<Screen> TestShell::Screens() { return {Screen{0, 0, 1920, 1080, 0, 0, 1920, 1080, true}}; }

std::vector<FileDialog> TestShell::dialogs() const {
  std::lock_guard l(mu_);
  return dialogs_;
}

std::string TestShell::nextFile(const FileDialog& d) {
  std::lock_guard l(mu_);
  dialogs_.push_back(d);
  // The dialog is logged even when no answer is queued. The empty string then stands for a
  // cancelled dialog.
  if (files_.empty()) return {};
  auto f = std::move(files_.front());
  files_.pop_front();
  return f;
}

std::string TestShell::OpenFile(const FileDialog& d) { return nextFile(d); }
std::string TestShell::SaveFile(const FileDialog& d) { return nextFile(d); }

bool TestShell::Ask(const std::string&, const std::string&) {
  std::lock_guard l(mu_);
  if (asks_.empty()) return false;
  bool yes = asks_.front();
  asks_.pop_front();
  return yes;
}

void TestShell::queueQuestionAnswer(base::Result<std::string> answer) {
  std::lock_guard l(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<Question> TestShell::questions() const {
  std::lock_guard l(mu_);
  return questions_;
}

base::Result<std::string> TestShell::AskButtons(const Question& q) {
  std::lock_guard l(mu_);
  questions_.push_back(q);
  // An empty queue answers with a successful empty label, not an error.
  if (answers_.empty()) return std::string();
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

// URLs are dropped without being recorded.
void TestShell::OpenURL(const std::string&) {}

}  // namespace app
