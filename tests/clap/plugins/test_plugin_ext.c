/* Extensions of the gain test plug-in: parameters, state, timers, file
 * descriptors and audio ports. */
#define _GNU_SOURCE
#include "test_plugin.h"
#include "stereo_port.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  /* A monotonic clock, so tick timestamps do not jump with wall-clock changes. */
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* Row order must follow the P_* enum, since the enum is used as the row index; ids 1..9 differ
   from the indices, and param_index maps one to the other. */
const param_def k_params[P_COUNT] = {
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

int param_index(clap_id id) {
  for (int i = 0; i < P_COUNT; ++i)
    if (k_params[i].id == id) return i;
  /* Linear search; e.g. id 6 gives index 5 (P_PHASE), and an unknown id gives -1. */
  return -1;
}

static uint32_t params_count(const clap_plugin_t *p) {
  (void)p;
  return P_COUNT;
}

static bool params_info(const clap_plugin_t *p, uint32_t index, clap_param_info_t *info) {
  (void)p;
  if (index >= P_COUNT) return false;
  const param_def *d = &k_params[index];
  /* Zero-filling clears the cookie and every field not set below. */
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
  /* NoValue answers false for every query, and unknown ids answer false too. */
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
    /* The mode is truncated, then clamped to 0..3: 5.7 gives "Broken", -2 gives "Clean". */
    snprintf(buf, cap, "%s", modes[m < 0 ? 0 : m > 3 ? 3 : m]);
  } else {
    /* Any other parameter prints as name=value, e.g. "Gain=1.000". */
    snprintf(buf, cap, "%s=%.3f", k_params[i].name, v);
  }
  return true;
}

/* The NULL slots leave text-to-value and flush unimplemented. */
const clap_plugin_params_t k_params_ext = {params_count, params_info, params_value,
                                                   params_text, NULL, NULL};

/* State: "TPST", the parameter values, then state_extra bytes of pattern,
 * written in chunks so the host's buffer grows several times. */
static bool state_save(const clap_plugin_t *p, const clap_ostream_t *s) {
  tp_plugin *t = self(p);
  if (LOAD(g_ctl.refuse_save)) return false;
  /* Layout: 4 magic bytes, P_COUNT doubles (72 bytes), a uint32 length, then that many pattern
     bytes. Any short write fails the save. */
  if (s->write(s, "TPST", 4) != 4) return false;
  double values[P_COUNT];
  for (int i = 0; i < P_COUNT; ++i) values[i] = LOADD(t->values[i]);
  if (s->write(s, values, sizeof values) != (int64_t)sizeof values) return false;
  uint32_t extra = LOAD(g_ctl.state_extra);
  if (s->write(s, &extra, sizeof extra) != sizeof extra) return false;
  char chunk[100];
  for (uint32_t done = 0; done < extra;) {
    /* For extra 250 the chunks are 100, 100 and 50 bytes. */
    uint32_t n = extra - done < sizeof chunk ? extra - done : (uint32_t)sizeof chunk;
    /* Byte k holds k*7 truncated to 8 bits, e.g. byte 40 holds 280 mod 256 = 24; state_load checks
       the same formula. */
    for (uint32_t i = 0; i < n; ++i) chunk[i] = (char)((done + i) * 7);
    if (s->write(s, chunk, n) != n) return false;
    done += n;
  }
  return true;
}

static int read_all(const clap_istream_t *s, void *buf, uint64_t size) {
  uint8_t *b = buf;
  while (size > 0) {
    /* At most 37 bytes per read, so the host's stream has to serve partial reads across its buffer
       boundaries. */
    int64_t n = s->read(s, b, size < 37 ? size : 37); /* odd sizes on purpose */
    /* End of stream or an error before size bytes have arrived answers 0. */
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
  /* The stream must end here; one more byte fails the load. */
  if (s->read(s, &more, 1) != 0) return false; /* trailing bytes */
  /* Values are stored only after the whole stream has been checked, so a failed load leaves the
     old values in place. */
  for (int i = 0; i < P_COUNT; ++i) STORED(t->values[i], values[i]);
  /* Storing the length makes the next save as long as the loaded state. */
  STORE(g_ctl.state_extra, extra);
  return true;
}

const clap_plugin_state_t k_state_ext = {state_save, state_load};

static void on_timer(const clap_plugin_t *p, clap_id id) {
  tp_plugin *t = self(p);
#ifdef TP_FILE_MARKS
  /* The mark tick runs before the hold, so a .hang file stops this timer even while no hold is
     set. */
  if (id == t->mark_timer) tp_mark_tick();
#endif
  tp_hold_in(TP_HOLD_TIMER);
  for (int i = 0; i < TP_MAX_TIMERS; ++i) {
    if (t->timer_ids[i] == id && LOAD(g_ctl.timer_periods[i])) {
      /* The fetch-add returns the old count, so the first tick is timestamped at index 0; ticks
         past 64 are counted but not timed. */
      uint32_t n = ADD(g_ctl.ticks[i], 1);
      if (n < TP_MAX_TICKS) STORED(g_ctl.tick_ms[i][n], now_ms());
      uint32_t stop_after = LOAD(g_ctl.timer_self_stop);
      /* Unregisters on the stop_after-th tick, e.g. 3 stops at n == 2; ticks the host delivers
         afterwards are still counted. */
      if (stop_after && n + 1 == stop_after) t->host_timer->unregister_timer(t->host, id);
    }
  }
}

const clap_plugin_timer_support_t k_timer_ext = {on_timer};

static void on_fd(const clap_plugin_t *p, int fd, clap_posix_fd_flags_t flags) {
  tp_plugin *t = self(p);
  tp_hold_in(TP_HOLD_FD);
  if (fd == t->event_fd && (flags & CLAP_POSIX_FD_READ)) {
    uint64_t v;
    /* The eventfd is nonblocking, so an empty read fails at once; one read drains every poke
       written so far and counts once. */
    if (read(fd, &v, sizeof v) == sizeof v) ADD(g_ctl.fd_events, 1);
  }
  if (t->dpy && fd == ConnectionNumber(t->dpy)) {
    /* All pending X events are drained so the connection stops reading as ready. */
    while (XPending(t->dpy)) {
      XEvent ev;
      XNextEvent(t->dpy, &ev);
      ADD(g_ctl.x_events, 1);
    }
  }
}

const clap_plugin_posix_fd_support_t k_fd_ext = {on_fd};

static uint32_t ports_count(const clap_plugin_t *p, bool is_input) {
  /* Only the synth lacks an input port; every kind has one output. */
  return self(p)->kind == K_SYNTH && is_input ? 0 : 1;
}

static bool ports_get(const clap_plugin_t *p, uint32_t index, bool is_input, clap_audio_port_info_t *info) {
  /* Index 0 is the only valid port on each side. */
  if (index >= ports_count(p, is_input)) return false;
  tp_stereo_port(is_input, info);
  return true;
}

const clap_plugin_audio_ports_t k_ports_ext = {ports_count, ports_get};
