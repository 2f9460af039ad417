/*
 * Runs a script in each web view that is the direct child of a top-level GTK window; views nested
 * deeper are not found. Results are discarded.
 */
#include "support/page_script.h"

#include <webkit2/webkit2.h>

namespace testsupport {

void evaluateInPage(const std::string& js) {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      // With no callback, the call returns at once and the outcome is ignored.
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Frees only the list, not the windows it names.
  g_list_free(tops);
}

}  // namespace testsupport
