// One mixer per user session. The first copy to start owns the program's
// application name on the session bus; a later start hands its request (bring
// the window to the front, open the mixer, quit) to that copy and ends, so two
// mixers never fight over the default output, the ports and the cable. Where
// there is no session bus every copy stands alone.
//
// A relaunch after an update takes the name over from the copy it replaces,
// which ends by itself once the new one runs. Should the new copy end first
// (an update rolled back), the copy it replaced takes the name back, so a
// later start is handed to it rather than run beside it.
//
// Threads: everything on the main thread; the actions run there too, from
// the main loop (GTK's), which serves the session bus's calls.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/desktop/tray_actions.h"

namespace desktop {

inline constexpr char kApplicationId[] = "io.quorin.sorvanex";

// What a start asks for, from its command line: "--open" (the desktop
// entry's "Open Mixer"), "--mini" ("Mini Mixer"), "--quit" ("Quit"),
// nothing (bring the running window to the front); "--replace" takes the
// name over.
struct InstanceRequest {
  enum class Kind { Front, Open, Mini, Quit } kind = Kind::Front;
  bool replace = false;
};
InstanceRequest parseInstanceRequest(const std::vector<std::string>& args);

class SingleInstance {
 public:
  explicit SingleInstance(TrayActions actions);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this copy is the one that runs. Otherwise the request has been
  // delivered to the running copy and this one should end.
  // Also false for a quit request when no copy runs: there is nothing to quit.
  bool Claim(const InstanceRequest& request);
  // Gives the name up (the program is ending); no more requests arrive.
  void Release();

 private:
  // Registers the application on the session bus; false when the bus would
  // not take it (the error is written to standard error).
  bool registerApp(GApplicationFlags flags);
  static gboolean onNameLost(GApplication*, gpointer self);
  static void onNameVanished(GDBusConnection*, const gchar*, gpointer self);

  TrayActions actions_;
  GApplication* app_ = nullptr;
  guint watch_ = 0;  // the name, while another copy holds it
};

}  // namespace desktop
