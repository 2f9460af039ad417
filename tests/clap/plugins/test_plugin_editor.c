/* Editor of the gain test plug-in: a child window on the plug-in's own X
 * connection, inside the parent window the host gives it. */
#define _GNU_SOURCE
#include "test_plugin.h"

#include <string.h>
#include <unistd.h>

static bool gui_supported(const clap_plugin_t *p, const char *api, bool floating) {
  (void)p;
  /* Only embedded X11 editors are accepted; a floating request is refused, and gui_create uses
     this check to turn down the same cases. */
  return strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

static bool gui_preferred(const clap_plugin_t *p, const char **api, bool *floating) {
  (void)p;
  *api = CLAP_WINDOW_API_X11;
  *floating = false;
  return true;
}

static bool gui_create(const clap_plugin_t *p, const char *api, bool floating) {
  tp_plugin *t = self(p);
  if (!gui_supported(p, api, floating)) return false;
  /* in_gui_hold tells a test that create has reached the hold; the loop then polls hold_gui every
     millisecond until the test clears it. */
  STORE(g_ctl.in_gui_hold, 1);
  while (LOAD(g_ctl.hold_gui)) usleep(1000);
  STORE(g_ctl.in_gui_hold, 0);
  ADD(g_ctl.gui_created, 1);
  if (LOAD(g_ctl.callback_from_gui)) {
    t->host->request_callback(t->host);
    /* Records 1 only if request_callback came back before any on_main_thread had run, that is, the
       host did not run the callback inside the request. */
    STORE(g_ctl.callback_request_returned, LOAD(g_ctl.main_callbacks) == 0 ? 1 : 0);
  }
  return true;
}

static void gui_destroy(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  /* Only a parented editor has a display; the fd is unregistered before XCloseDisplay because
     ConnectionNumber needs the open connection. gui_destroyed is counted either way. */
  if (t->dpy) {
    t->host_fd->unregister_fd(t->host, ConnectionNumber(t->dpy));
    XDestroyWindow(t->dpy, t->child);
    XCloseDisplay(t->dpy);
    t->dpy = NULL;
    t->child = 0;
  }
  STORE(g_ctl.gui_child, 0);
  ADD(g_ctl.gui_destroyed, 1);
}

static bool gui_scale(const clap_plugin_t *p, double s) {
  (void)p;
  (void)s;
  return false;
}

static bool gui_size(const clap_plugin_t *p, uint32_t *w, uint32_t *h) {
  (void)p;
  uint32_t gw = LOAD(g_ctl.gui_width), gh = LOAD(g_ctl.gui_height);
  /* While either knob is zero the call answers false and leaves both outputs untouched. */
  if (!gw || !gh) return false;
  *w = gw;
  *h = gh;
  return true;
}

static bool gui_can_resize(const clap_plugin_t *p) {
  (void)p;
  return false;
}

static bool gui_set_parent(const clap_plugin_t *p, const clap_window_t *w) {
  tp_plugin *t = self(p);
  if (strcmp(w->api, CLAP_WINDOW_API_X11) != 0) return false;
  /* The editor opens its own X connection rather than sharing one with the host. */
  t->dpy = XOpenDisplay(NULL);
  if (!t->dpy) return false;
  uint32_t gw = LOAD(g_ctl.gui_width), gh = LOAD(g_ctl.gui_height);
  /* A zero knob falls back per axis, e.g. gui_width 0 and gui_height 300 give a 640x300 child. */
  t->child = XCreateSimpleWindow(t->dpy, (Window)w->x11, 0, 0, gw ? gw : 640, gh ? gh : 480, 0, 0,
                                 0x336699);
  XSelectInput(t->dpy, t->child, ExposureMask | StructureNotifyMask);
  /* XSync makes the server create the window before the host starts polling the connection. */
  XSync(t->dpy, False);
  /* The host polls the connection and on_fd drains the X events. */
  t->host_fd->register_fd(t->host, ConnectionNumber(t->dpy), CLAP_POSIX_FD_READ);
  uint32_t rw = LOAD(g_ctl.resize_in_parent[0]), rh = LOAD(g_ctl.resize_in_parent[1]);
  const clap_host_gui_t *hg = host_ext(t, CLAP_EXT_GUI);
  /* The resize is asked from inside set_parent only when both knobs are set and the host offers
     its GUI extension. */
  if (rw && rh && hg) hg->request_resize(t->host, rw, rh);
  STORE(g_ctl.gui_parent, (uint64_t)w->x11);
  STORE(g_ctl.gui_child, (uint64_t)t->child);
  return true;
}

static bool gui_show(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->dpy) {
    XMapWindow(t->dpy, t->child);
    XFlush(t->dpy);
  }
  ADD(g_ctl.gui_shown, 1);
  return true;
}

static bool gui_hide(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->dpy) {
    XUnmapWindow(t->dpy, t->child);
    XFlush(t->dpy);
  }
  ADD(g_ctl.gui_hidden, 1);
  return true;
}

/* Positional table; the NULL slots leave resize hints, adjust_size, set_size, set_transient and
   suggest_title unimplemented. */
const clap_plugin_gui_t k_gui_ext = {
    gui_supported, gui_preferred, gui_create, gui_destroy,   gui_scale,
    gui_size,      gui_can_resize, NULL,      NULL,          NULL,
    gui_set_parent, NULL,          NULL,      gui_show,      gui_hide,
};
