// The tray entry: a StatusNotifierItem of our own on the session bus, with
// its menu served as com.canonical.dbusmenu (open item, separator, quit
// item). A left click on the icon runs `activate`; the menu's items run
// `open` and `quit`. The item registers with the StatusNotifierWatcher
// whenever one appears, so a restarted panel shows it again.
//
// Without a watcher (desktops without a tray, a bare X server) nothing shows
// the icon: WatcherPresent() is false then, and the shell minimises the
// window on close instead of hiding it.
//
// Thread contract: Start on the main thread (its callbacks run in the main
// loop); SetTexts and Remove from any thread, carried out on the main thread
// without waiting (at once when called there or after the loop ended);
// WatcherPresent from any thread. Actions run on the main thread.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/desktop/tray_menu.h"
#include "platform/desktop/tray_actions.h"

namespace desktop {

class SniTray final : public app::TrayMenu {
 public:
  SniTray(TrayActions actions, const app::TrayText& texts);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Connects to the session bus and exports the item; returns at once.
  void Start();
  bool WatcherPresent() const { return watcher_.load(); }

  void SetTexts(const app::TrayText& texts) override;
  void Remove() override;

  // Main thread only (the D-Bus callbacks).
  GVariant* property(const char* iface, const char* name);
  void method(const char* iface, const char* name, GVariant* params, GDBusMethodInvocation* inv);

 private:
  void onBus(GDBusConnection* c);
  void registerWithWatcher();
  void relabel(std::string open, std::string quit);
  void teardown();
  GVariant* layout(int id);
  GVariant* itemProps(int id);

  TrayActions actions_;
  std::atomic<bool> watcher_{false};
  std::atomic<bool> removed_{false};
  // Main thread only:
  std::string open_, quit_;
  guint32 revision_ = 1;
  std::string busName_;
  GDBusConnection* conn_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint itemReg_ = 0, menuReg_ = 0, owner_ = 0, watch_ = 0;
};

}  // namespace desktop
