/* Test plug-ins for the host, in one module with several ids:
 *   sorv.test.gain        stereo gain effect: parameters of every flag kind,
 *                         state, x11 editor, timers, an fd, main-thread calls
 *   sorv.test.synth       a pure instrument (left out by scans)
 *   sorv.test.hybrid      instrument and audio effect (listed)
 *   sorv.test.noop        effect without extensions, process does nothing
 *   sorv.test.nocreate    the factory refuses to create it
 *   sorv.test.noinit      init refuses
 *   sorv.test.noactivate  activate refuses
 *   sorv.test.nostart     start_processing refuses
 * Built several times: TP_NO_ENTRY (no clap_entry), TP_INIT_FAILS (entry init
 * refuses), TP_NO_FACTORY (no plug-in factory). */
#define _GNU_SOURCE
#include "clap/clap_abi.h"
#include "test_plugin_control.h"

#include <X11/Xlib.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#define LOAD(f) __atomic_load_n(&(f), __ATOMIC_SEQ_CST)
#define STORE(f, v) __atomic_store_n(&(f), (v), __ATOMIC_SEQ_CST)
#define LOADD(f) ({ double v_; __atomic_load(&(f), &v_, __ATOMIC_SEQ_CST); v_; })
#define STORED(f, v) do { double v_ = (v); __atomic_store(&(f), &v_, __ATOMIC_SEQ_CST); } while (0)
#define ADD(f, v) __atomic_fetch_add(&(f), (v), __ATOMIC_SEQ_CST)

static tp_control g_ctl;
tp_control *tp_get_control(void) { return &g_ctl; }

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* ---- descriptors ---- */

enum kind { K_GAIN, K_SYNTH, K_HYBRID, K_NOOP, K_NOCREATE, K_NOINIT, K_NOACTIVATE, K_NOSTART, K_COUNT };

static const char *const k_effect[] = {"audio-effect", "stereo", NULL};
static const char *const k_instrument[] = {"instrument", "synthesizer", NULL};
static const char *const k_hybrid[] = {"instrument", "audio-effect", NULL};

#define DESC(id_, name_, feats)                                                              \
  {{CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}, id_, name_, "Sorv Tests", \
   "", "", "", "1.0", "", feats}

static const clap_plugin_descriptor_t k_desc[K_COUNT] = {
    DESC("sorv.test.gain", "Test Gain", k_effect),
    DESC("sorv.test.synth", "Test Synth", k_instrument),
    DESC("sorv.test.hybrid", "Test Hybrid", k_hybrid),
    DESC("sorv.test.noop", "Test Noop", k_effect),
    DESC("sorv.test.nocreate", "Test No Create", k_effect),
    DESC("sorv.test.noinit", "Test No Init", k_effect),
    DESC("sorv.test.noactivate", "Test No Activate", k_effect),
    DESC("sorv.test.nostart", "Test No Start", k_effect),
};

/* ---- parameters ---- */

enum { P_GAIN, P_MODE, P_HIDDEN, P_METER, P_BYPASS, P_PHASE, P_NOVALUE, P_NOTEXT, P_MOD, P_COUNT };

typedef struct {
  clap_id id;
  uint32_t flags;
  const char *name, *module;
  double min, max, def;
} param_def;

static const param_def k_params[P_COUNT] = {
    {1, CLAP_PARAM_IS_AUTOMATABLE, "Gain", "Main", 0, 2, 1},
    {2, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM, "Mode", "Main", 0, 3, 0},
    {3, CLAP_PARAM_IS_HIDDEN, "Hidden", "Main", 0, 1, 0},
    {4, CLAP_PARAM_IS_READONLY, "Meter", "Main", -120, 0, -120},
    {5, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS, "Bypass", "Main", 0, 1, 0},
    {6, CLAP_PARAM_IS_PERIODIC, "Phase", "Extra/Deep", 0, 360, 90},
    {7, 0, "NoValue", "Extra", 0, 1, 0.5},
    {8, 0, "NoText", "Extra", 0, 1, 0.25},
    {9, CLAP_PARAM_IS_MODULATABLE | CLAP_PARAM_REQUIRES_PROCESS, "Mod", "Extra", -1, 1, 0},
};

static int param_index(clap_id id) {
  for (int i = 0; i < P_COUNT; ++i)
    if (k_params[i].id == id) return i;
  return -1;
}

/* ---- instance ---- */

typedef struct {
  clap_plugin_t plugin;
  enum kind kind;
  const clap_host_t *host;
  const clap_host_timer_support_t *host_timer;
  const clap_host_thread_check_t *host_thread;
  const clap_host_posix_fd_support_t *host_fd;
  pthread_t gui_thread;
  double values[P_COUNT]; /* atomic: audio thread and GUI thread */
  double last_seq[64];    /* race check: per id the value must never go back */
  clap_id timer_ids[TP_MAX_TIMERS];
  int event_fd;
  Display *dpy;
  Window child;
} tp_plugin;

static tp_plugin *volatile g_last; /* the most recent gain instance */

static tp_plugin *self(const clap_plugin_t *p) { return (tp_plugin *)p->plugin_data; }

static const void *host_ext(tp_plugin *t, const char *id) {
  return t->host->get_extension(t->host, id);
}

static bool tp_init(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOINIT) return false;
  t->host_timer = host_ext(t, CLAP_EXT_TIMER_SUPPORT);
  t->host_thread = host_ext(t, CLAP_EXT_THREAD_CHECK);
  t->host_fd = host_ext(t, CLAP_EXT_POSIX_FD_SUPPORT);
  t->gui_thread = pthread_self();
  for (int i = 0; i < P_COUNT; ++i) t->values[i] = k_params[i].def;
  for (int i = 0; i < 64; ++i) t->last_seq[i] = -1;
  if (t->kind != K_GAIN) return true;
  if (t->host_thread) {
    STORE(g_ctl.init_on_main, t->host_thread->is_main_thread(t->host) ? 1 : 0);
    STORE(g_ctl.init_on_audio, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  }
  for (int i = 0; i < TP_MAX_TIMERS; ++i) {
    uint32_t period = LOAD(g_ctl.timer_periods[i]);
    if (period && t->host_timer) t->host_timer->register_timer(t->host, period, &t->timer_ids[i]);
  }
  if (LOAD(g_ctl.want_fd) && t->host_fd) {
    t->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    t->host_fd->register_fd(t->host, t->event_fd, CLAP_POSIX_FD_READ);
  }
  g_last = t;
  return true;
}

static void tp_destroy(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->event_fd >= 0) {
    t->host_fd->unregister_fd(t->host, t->event_fd);
    close(t->event_fd);
  }
  if (g_last == t) g_last = NULL;
  ADD(g_ctl.destroyed, 1);
  free(t);
}

static bool tp_activate(const clap_plugin_t *p, double rate, uint32_t min_frames, uint32_t max_frames) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOACTIVATE) return false;
  STORED(g_ctl.sample_rate, rate);
  STORE(g_ctl.min_frames, min_frames);
  STORE(g_ctl.max_frames, max_frames);
  ADD(g_ctl.activated, 1);
  return true;
}

static void tp_deactivate(const clap_plugin_t *p) {
  (void)p;
  ADD(g_ctl.deactivated, 1);
}

static bool tp_start(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOSTART) return false;
  STORE(g_ctl.started_thread_is_gui, pthread_equal(pthread_self(), t->gui_thread) ? 1 : 0);
  ADD(g_ctl.started, 1);
  return true;
}

static void tp_stop(const clap_plugin_t *p) {
  (void)p;
  STORE(g_ctl.gui_open_at_stop, LOAD(g_ctl.gui_created) - LOAD(g_ctl.gui_destroyed));
  ADD(g_ctl.stopped, 1);
}

static void tp_reset(const clap_plugin_t *p) { (void)p; }

static void check_event(tp_plugin *t, const clap_event_header_t *h, uint32_t i) {
  const clap_event_param_value_t *e = (const clap_event_param_value_t *)h;
  if (h->size != sizeof *e || h->space_id != CLAP_CORE_EVENT_SPACE_ID ||
      h->type != CLAP_EVENT_PARAM_VALUE || h->time != 0 || h->flags != 0 || e->cookie ||
      e->note_id != -1 || e->port_index != -1 || e->channel != -1 || e->key != -1) {
    ADD(g_ctl.bad_events, 1);
    return;
  }
  if (i < 64) {
    STORE(g_ctl.event_ids[i], e->param_id);
    STORED(g_ctl.event_values[i], e->value);
  }
  /* Race tests send ids 100..163 with growing values. */
  if (e->param_id >= 100 && e->param_id < 164) {
    double *last = &t->last_seq[e->param_id - 100];
    if (e->value < *last) ADD(g_ctl.bad_events, 1);
    *last = e->value;
  }
  int idx = param_index(e->param_id);
  if (idx >= 0) STORED(t->values[idx], e->value);
}

static clap_process_status tp_process(const clap_plugin_t *p, const clap_process_t *proc) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOOP) return CLAP_PROCESS_CONTINUE;
  STORE(g_ctl.in_process, 1);
  while (LOAD(g_ctl.hold_process)) sched_yield();
  STORE(g_ctl.in_process, 0);
  uint64_t n = ADD(g_ctl.process_calls, 1);
  if (n < 16) STORE(g_ctl.frames_log[n], proc->frames_count);
  if (t->host_thread) STORE(g_ctl.process_audio_flag, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  uint32_t count = proc->in_events->size(proc->in_events);
  STORE(g_ctl.last_event_count, count);
  ADD(g_ctl.events_total, count);
  for (uint32_t i = 0; i < count; ++i) check_event(t, proc->in_events->get(proc->in_events, i), i);
  if (proc->in_events->get(proc->in_events, count) != NULL) ADD(g_ctl.bad_events, 1);
  if (LOAD(g_ctl.callback_from_process)) {
    t->host->request_callback(t->host);
    STORE(g_ctl.callback_request_returned, 1);
  }
  if (proc->audio_inputs_count != 1 || proc->audio_outputs_count != 1 ||
      proc->audio_inputs[0].channel_count != 2 || proc->audio_outputs[0].data32 == NULL)
    return CLAP_PROCESS_ERROR;
  double gain = LOADD(t->values[P_BYPASS]) >= 0.5 ? 1.0 : LOADD(t->values[P_GAIN]);
  float **in = proc->audio_inputs[0].data32, **out = proc->audio_outputs[0].data32;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < proc->frames_count; ++i) out[c][i] = (float)(in[c][i] * gain);
  if (LOAD(g_ctl.emit_nan)) {
    out[0][0] = NAN;
    out[1][0] = INFINITY;
  }
  return CLAP_PROCESS_CONTINUE;
}

static void tp_on_main_thread(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  ADD(g_ctl.main_callbacks, 1);
  if (pthread_equal(pthread_self(), t->gui_thread)) ADD(g_ctl.main_callbacks_on_gui, 1);
}

/* ---- extensions ---- */

static uint32_t params_count(const clap_plugin_t *p) {
  (void)p;
  return P_COUNT;
}

static bool params_info(const clap_plugin_t *p, uint32_t index, clap_param_info_t *info) {
  (void)p;
  if (index >= P_COUNT) return false;
  const param_def *d = &k_params[index];
  memset(info, 0, sizeof *info);
  info->id = d->id;
  info->flags = d->flags;
  snprintf(info->name, sizeof info->name, "%s", d->name);
  snprintf(info->module, sizeof info->module, "%s", d->module);
  info->min_value = d->min;
  info->max_value = d->max;
  info->default_value = d->def;
  return true;
}

static bool params_value(const clap_plugin_t *p, clap_id id, double *out) {
  int i = param_index(id);
  if (i < 0 || i == P_NOVALUE) return false;
  *out = LOADD(self(p)->values[i]);
  return true;
}

static bool params_text(const clap_plugin_t *p, clap_id id, double v, char *buf, uint32_t cap) {
  (void)p;
  static const char *const modes[] = {"Clean", "Warm", "Hot", "Broken"};
  int i = param_index(id);
  if (i < 0 || i == P_NOTEXT) return false;
  if (i == P_MODE) {
    int m = (int)v;
    snprintf(buf, cap, "%s", modes[m < 0 ? 0 : m > 3 ? 3 : m]);
  } else {
    snprintf(buf, cap, "%s=%.3f", k_params[i].name, v);
  }
  return true;
}

static const clap_plugin_params_t k_params_ext = {params_count, params_info, params_value,
                                                   params_text, NULL, NULL};

/* State: "TPST", the parameter values, then state_extra bytes of pattern,
 * written in pieces so the host's buffer grows several times. */
static bool state_save(const clap_plugin_t *p, const clap_ostream_t *s) {
  tp_plugin *t = self(p);
  if (s->write(s, "TPST", 4) != 4) return false;
  double values[P_COUNT];
  for (int i = 0; i < P_COUNT; ++i) values[i] = LOADD(t->values[i]);
  if (s->write(s, values, sizeof values) != (int64_t)sizeof values) return false;
  uint32_t extra = LOAD(g_ctl.state_extra);
  if (s->write(s, &extra, sizeof extra) != sizeof extra) return false;
  char piece[100];
  for (uint32_t done = 0; done < extra;) {
    uint32_t n = extra - done < sizeof piece ? extra - done : (uint32_t)sizeof piece;
    for (uint32_t i = 0; i < n; ++i) piece[i] = (char)((done + i) * 7);
    if (s->write(s, piece, n) != n) return false;
    done += n;
  }
  return true;
}

static int read_all(const clap_istream_t *s, void *buf, uint64_t size) {
  uint8_t *b = buf;
  while (size > 0) {
    int64_t n = s->read(s, b, size < 37 ? size : 37); /* odd pieces on purpose */
    if (n <= 0) return 0;
    b += n;
    size -= (uint64_t)n;
  }
  return 1;
}

static bool state_load(const clap_plugin_t *p, const clap_istream_t *s) {
  tp_plugin *t = self(p);
  char magic[4];
  double values[P_COUNT];
  uint32_t extra;
  if (!read_all(s, magic, 4) || memcmp(magic, "TPST", 4) != 0) return false;
  if (!read_all(s, values, sizeof values) || !read_all(s, &extra, sizeof extra)) return false;
  for (uint32_t i = 0; i < extra; ++i) {
    uint8_t c;
    if (!read_all(s, &c, 1) || c != (uint8_t)(i * 7)) return false;
  }
  uint8_t more;
  if (s->read(s, &more, 1) != 0) return false; /* trailing bytes */
  for (int i = 0; i < P_COUNT; ++i) STORED(t->values[i], values[i]);
  STORE(g_ctl.state_extra, extra);
  return true;
}

static const clap_plugin_state_t k_state_ext = {state_save, state_load};

static void on_timer(const clap_plugin_t *p, clap_id id) {
  tp_plugin *t = self(p);
  for (int i = 0; i < TP_MAX_TIMERS; ++i) {
    if (t->timer_ids[i] == id && LOAD(g_ctl.timer_periods[i])) {
      uint32_t n = ADD(g_ctl.ticks[i], 1);
      if (n < TP_MAX_TICKS) STORED(g_ctl.tick_ms[i][n], now_ms());
    }
  }
}

static const clap_plugin_timer_support_t k_timer_ext = {on_timer};

static void on_fd(const clap_plugin_t *p, int fd, clap_posix_fd_flags_t flags) {
  tp_plugin *t = self(p);
  if (fd == t->event_fd && (flags & CLAP_POSIX_FD_READ)) {
    uint64_t v;
    if (read(fd, &v, sizeof v) == sizeof v) ADD(g_ctl.fd_events, 1);
  }
  if (t->dpy && fd == ConnectionNumber(t->dpy)) {
    while (XPending(t->dpy)) {
      XEvent ev;
      XNextEvent(t->dpy, &ev);
      ADD(g_ctl.x_events, 1);
    }
  }
}

static const clap_plugin_posix_fd_support_t k_fd_ext = {on_fd};

/* Editor: a child window on the plug-in's own X connection. */
static bool gui_supported(const clap_plugin_t *p, const char *api, bool floating) {
  (void)p;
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
  ADD(g_ctl.gui_created, 1);
  if (LOAD(g_ctl.callback_from_gui)) {
    t->host->request_callback(t->host);
    STORE(g_ctl.callback_request_returned, LOAD(g_ctl.main_callbacks) == 0 ? 1 : 0);
  }
  return true;
}

static void gui_destroy(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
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
  t->dpy = XOpenDisplay(NULL);
  if (!t->dpy) return false;
  uint32_t gw = LOAD(g_ctl.gui_width), gh = LOAD(g_ctl.gui_height);
  t->child = XCreateSimpleWindow(t->dpy, (Window)w->x11, 0, 0, gw ? gw : 640, gh ? gh : 480, 0, 0,
                                 0x336699);
  XSelectInput(t->dpy, t->child, ExposureMask | StructureNotifyMask);
  XSync(t->dpy, False);
  t->host_fd->register_fd(t->host, ConnectionNumber(t->dpy), CLAP_POSIX_FD_READ);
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

static const clap_plugin_gui_t k_gui_ext = {
    gui_supported, gui_preferred, gui_create, gui_destroy,   gui_scale,
    gui_size,      gui_can_resize, NULL,      NULL,          NULL,
    gui_set_parent, NULL,          NULL,      gui_show,      gui_hide,
};

static uint32_t ports_count(const clap_plugin_t *p, bool is_input) {
  return self(p)->kind == K_SYNTH && is_input ? 0 : 1;
}

static bool ports_get(const clap_plugin_t *p, uint32_t index, bool is_input, clap_audio_port_info_t *info) {
  if (index >= ports_count(p, is_input)) return false;
  memset(info, 0, sizeof *info);
  info->id = is_input ? 0 : 1;
  snprintf(info->name, sizeof info->name, "%s", is_input ? "In" : "Out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = is_input ? 1 : 0;
  return true;
}

static const clap_plugin_audio_ports_t k_ports_ext = {ports_count, ports_get};

static const void *tp_get_extension(const clap_plugin_t *p, const char *id) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOOP) return NULL;
  if (strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &k_ports_ext;
  if (t->kind != K_GAIN) return NULL;
  if (strcmp(id, CLAP_EXT_PARAMS) == 0) return &k_params_ext;
  if (strcmp(id, CLAP_EXT_STATE) == 0) return &k_state_ext;
  if (strcmp(id, CLAP_EXT_GUI) == 0) return &k_gui_ext;
  if (strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &k_timer_ext;
  if (strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &k_fd_ext;
  return NULL;
}

/* ---- factory and entry ---- */

static uint32_t factory_count(const clap_plugin_factory_t *f) {
  (void)f;
  return K_COUNT;
}

static const clap_plugin_descriptor_t *factory_desc(const clap_plugin_factory_t *f, uint32_t i) {
  (void)f;
  return i < K_COUNT ? &k_desc[i] : NULL;
}

static const clap_plugin_t *factory_create(const clap_plugin_factory_t *f, const clap_host_t *host,
                                           const char *id) {
  (void)f;
  for (int k = 0; k < K_COUNT; ++k) {
    if (strcmp(id, k_desc[k].id) != 0) continue;
    if (k == K_NOCREATE) return NULL;
    tp_plugin *t = calloc(1, sizeof *t);
    t->kind = (enum kind)k;
    t->host = host;
    t->event_fd = -1;
    t->plugin = (clap_plugin_t){&k_desc[k], t, tp_init, tp_destroy, tp_activate, tp_deactivate,
                                tp_start, tp_stop, tp_reset, tp_process, tp_get_extension,
                                tp_on_main_thread};
    ADD(g_ctl.created, 1);
    return &t->plugin;
  }
  return NULL;
}

static const clap_plugin_factory_t k_factory = {factory_count, factory_desc, factory_create};

static bool entry_init(const char *path) {
  (void)path;
  ADD(g_ctl.entry_inits, 1);
#ifdef TP_INIT_FAILS
  return false;
#else
  return true;
#endif
}

static void entry_deinit(void) { ADD(g_ctl.entry_deinits, 1); }

static const void *entry_factory(const char *id) {
#ifdef TP_NO_FACTORY
  const char *wanted = "no.such.factory";
#else
  const char *wanted = CLAP_PLUGIN_FACTORY_ID;
#endif
  return strcmp(id, wanted) == 0 ? &k_factory : NULL;
}

/* Without the right export name the host must not find an entry. */
#ifdef TP_NO_ENTRY
#define ENTRY_NAME clap_entry_misspelt
#else
#define ENTRY_NAME clap_entry
#endif
__attribute__((visibility("default"))) const clap_plugin_entry_t ENTRY_NAME = {
    {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}, entry_init, entry_deinit,
    entry_factory};

/* ---- control calls into the host ---- */

int tp_register_timer(uint32_t period_ms, uint32_t *id) {
  tp_plugin *t = g_last;
  return t && t->host_timer->register_timer(t->host, period_ms, id);
}

int tp_unregister_timer(uint32_t id) {
  tp_plugin *t = g_last;
  return t && t->host_timer->unregister_timer(t->host, id);
}

int tp_thread_check(int *is_main, int *is_audio) {
  tp_plugin *t = g_last;
  if (!t || !t->host_thread) return 0;
  *is_main = t->host_thread->is_main_thread(t->host);
  *is_audio = t->host_thread->is_audio_thread(t->host);
  return 1;
}

int tp_has_host_extension(const char *id) {
  tp_plugin *t = g_last;
  return t && host_ext(t, id) != NULL;
}

int tp_request_resize(uint32_t w, uint32_t h) {
  tp_plugin *t = g_last;
  const clap_host_gui_t *g = t ? host_ext(t, CLAP_EXT_GUI) : NULL;
  return g && g->request_resize(t->host, w, h);
}

int tp_request_show(void) {
  tp_plugin *t = g_last;
  const clap_host_gui_t *g = t ? host_ext(t, CLAP_EXT_GUI) : NULL;
  return g && g->request_show(t->host);
}

int tp_request_hide(void) {
  tp_plugin *t = g_last;
  const clap_host_gui_t *g = t ? host_ext(t, CLAP_EXT_GUI) : NULL;
  return g && g->request_hide(t->host);
}

void tp_poke_fd(void) {
  tp_plugin *t = g_last;
  uint64_t one = 1;
  if (t && t->event_fd >= 0 && write(t->event_fd, &one, sizeof one) != sizeof one) abort();
}

int tp_host_info(char *name, char *vendor, char *version, uint32_t parts[3]) {
  tp_plugin *t = g_last;
  if (!t) return 0;
  snprintf(name, 64, "%s", t->host->name);
  snprintf(vendor, 64, "%s", t->host->vendor);
  snprintf(version, 64, "%s", t->host->version);
  parts[0] = t->host->clap_version.major;
  parts[1] = t->host->clap_version.minor;
  parts[2] = t->host->clap_version.revision;
  return 1;
}
