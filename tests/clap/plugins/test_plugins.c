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
 * refuses), TP_NO_FACTORY (no plug-in factory), TP_SLOW_INIT (entry init
 * creates "<module path>.init" and then takes 20 s, as an entry that checks
 * a licence over a dead network does), TP_FILE_MARKS (for the whole program,
 * whose copy of the control record tests cannot reach: every gain instance
 * appends "activate" to "<module path>.log" when activated and ticks a 20 ms
 * timer; once "<module path>.hang" exists, a tick appends "hung" and sleeps
 * until that file is gone). */
#define _GNU_SOURCE
#include "test_plugin.h"

#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* Zero-initialised, so every knob starts off; each loaded copy of the module has its own record. */
tp_control g_ctl;
tp_control *tp_get_control(void) { return &g_ctl; }

/* ---- descriptors ---- */

static const char *const k_effect[] = {"audio-effect", "stereo", NULL};
static const char *const k_instrument[] = {"instrument", "synthesizer", NULL};
static const char *const k_hybrid[] = {"instrument", "audio-effect", NULL};

/* Fields in clap_plugin_descriptor order: version, id, name, vendor, url, manual url, support url,
   version string, description, features. */
#define DESC(id_, name_, feats)                                                              \
  {{CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}, id_, name_, "Sorv Tests", \
   "", "", "", "1.0", "", feats}

/* Indexed by enum kind, so factory_create takes the kind straight from the matching row's index;
   order must match the enum. */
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

/* ---- holds and marks ---- */

void tp_hold_in(int32_t which) {
  /* Returns at once unless this callback is the held one; in_callback_hold then shows the test
     where the hold sits until it changes the knob. */
  if (LOAD(g_ctl.hold_callback) != which) return;
  STORE(g_ctl.in_callback_hold, which);
  while (LOAD(g_ctl.hold_callback) == which) usleep(1000);
  STORE(g_ctl.in_callback_hold, 0);
}

#ifdef TP_FILE_MARKS
/* Filled by entry_init from the path the host passes. */
static char g_module_path[4096];

static void mark_path(char *out, size_t size, const char *suffix) {
  snprintf(out, size, "%s%s", g_module_path, suffix);
}

static void mark(const char *what) {
  char p[4200];
  mark_path(p, sizeof p, ".log");
  /* Each line opens, appends and closes, so other processes see it at once; an unopenable log is
     skipped silently. */
  FILE *f = fopen(p, "a");
  if (!f) return;
  fprintf(f, "%s\n", what);
  fclose(f);
}

void tp_mark_tick(void) {
  char p[4200];
  mark_path(p, sizeof p, ".hang");
  /* Without the file the tick returns at once; with it, one "hung" line is written and the timer
     callback blocks, polling every 10 ms, until the file is removed. */
  if (access(p, F_OK) != 0) return;
  mark("hung");
  while (access(p, F_OK) == 0) usleep(10000);
}
#endif

/* ---- instance ---- */

static tp_plugin *volatile g_last; /* the most recent gain instance */

static bool tp_init(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  /* A refusing init touches no state. */
  if (t->kind == K_NOINIT) return false;
  t->host_timer = host_ext(t, CLAP_EXT_TIMER_SUPPORT);
  t->host_thread = host_ext(t, CLAP_EXT_THREAD_CHECK);
  t->host_fd = host_ext(t, CLAP_EXT_POSIX_FD_SUPPORT);
  /* The thread init ran on is kept for the thread comparisons in start_processing and
     on_main_thread. */
  t->gui_thread = pthread_self();
  for (int i = 0; i < P_COUNT; ++i) t->values[i] = k_params[i].def;
  /* -1 lets the first race value of each id, from 0 upwards, pass the ordering check. */
  for (int i = 0; i < 64; ++i) t->last_seq[i] = -1;
  /* Non-gain kinds stop here: no thread checks, timers, fd or g_last. */
  if (t->kind != K_GAIN) return true;
  if (t->host_thread) {
    STORE(g_ctl.init_on_main, t->host_thread->is_main_thread(t->host) ? 1 : 0);
    STORE(g_ctl.init_on_audio, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  }
  for (int i = 0; i < TP_MAX_TIMERS; ++i) {
    uint32_t period = LOAD(g_ctl.timer_periods[i]);
    /* Each id lands in the slot of its period knob, which is how on_timer finds the slot again. */
    if (period && t->host_timer) t->host_timer->register_timer(t->host, period, &t->timer_ids[i]);
  }
#ifdef TP_FILE_MARKS
  /* The mark timer is registered whatever the period knobs say. */
  if (t->host_timer) t->host_timer->register_timer(t->host, 20, &t->mark_timer);
#endif
  if (LOAD(g_ctl.want_fd) && t->host_fd) {
    /* An eventfd is created only when the host offers fd support, so tp_destroy can use host_fd
       whenever event_fd is set. */
    t->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    t->host_fd->register_fd(t->host, t->event_fd, CLAP_POSIX_FD_READ);
  }
  /* Only a gain instance that passed init becomes the target of the tp_* control calls. */
  g_last = t;
  return true;
}

static void tp_destroy(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  /* event_fd stays -1 from factory_create unless init opened one. */
  if (t->event_fd >= 0) {
    t->host_fd->unregister_fd(t->host, t->event_fd);
    close(t->event_fd);
  }
  /* g_last is cleared only when it still points at this instance. */
  if (g_last == t) g_last = NULL;
  ADD(g_ctl.destroyed, 1);
  free(t);
}

static bool tp_activate(const clap_plugin_t *p, double rate, uint32_t min_frames, uint32_t max_frames) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOACTIVATE) return false;
  while (LOAD(g_ctl.hold_activate)) usleep(1000);
  /* These fields keep the values of the latest activation across all instances. */
  STORED(g_ctl.sample_rate, rate);
  STORE(g_ctl.min_frames, min_frames);
  STORE(g_ctl.max_frames, max_frames);
  ADD(g_ctl.activated, 1);
#ifdef TP_FILE_MARKS
  if (t->kind == K_GAIN) mark("activate");
#endif
  return true;
}

static void tp_deactivate(const clap_plugin_t *p) {
  (void)p;
  tp_hold_in(TP_HOLD_DEACTIVATE);
  ADD(g_ctl.deactivated, 1);
}

static bool tp_start(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->kind == K_NOSTART) return false;
  STORE(g_ctl.started_thread_is_gui, pthread_equal(pthread_self(), t->gui_thread) ? 1 : 0);
  if (t->host_thread) STORE(g_ctl.start_audio_flag, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  ADD(g_ctl.started, 1);
  return true;
}

static void tp_stop(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  if (t->host_thread) STORE(g_ctl.stop_audio_flag, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  /* Counts from every instance: 3 editors created and 1 destroyed record 2. */
  STORE(g_ctl.gui_open_at_stop, LOAD(g_ctl.gui_created) - LOAD(g_ctl.gui_destroyed));
  ADD(g_ctl.stopped, 1);
}

static void tp_reset(const clap_plugin_t *p) { (void)p; }

static void check_event(tp_plugin *t, const clap_event_header_t *h, uint32_t i) {
  const clap_event_param_value_t *e = (const clap_event_param_value_t *)h;
  /* Only a plain parameter-value event passes: exact size, time 0, no flags or cookie, and -1 for
     every note, port, channel and key wildcard. Anything else counts as bad and is neither
     recorded nor applied. */
  if (h->size != sizeof *e || h->space_id != CLAP_CORE_EVENT_SPACE_ID ||
      h->type != CLAP_EVENT_PARAM_VALUE || h->time != 0 || h->flags != 0 || e->cookie ||
      e->note_id != -1 || e->port_index != -1 || e->channel != -1 || e->key != -1) {
    ADD(g_ctl.bad_events, 1);
    return;
  }
  /* Slots are indexed within this call, so later calls overwrite earlier records. */
  if (i < 64) {
    STORE(g_ctl.event_ids[i], e->param_id);
    STORED(g_ctl.event_values[i], e->value);
  }
  /* Race tests send ids 100..163 with growing values. */
  if (e->param_id >= 100 && e->param_id < 164) {
    double *last = &t->last_seq[e->param_id - 100];
    /* Ids 100..163 map to slots 0..63; a value lower than the previous one for that id counts as
       bad, e.g. 5 then 4, while equal values pass. */
    if (e->value < *last) ADD(g_ctl.bad_events, 1);
    *last = e->value;
  }
  int idx = param_index(e->param_id);
  /* Ids outside the table, race ids included, change no parameter. */
  if (idx >= 0) STORED(t->values[idx], e->value);
}

static clap_process_status tp_process(const clap_plugin_t *p, const clap_process_t *proc) {
  tp_plugin *t = self(p);
  /* Noop returns before any counter moves. */
  if (t->kind == K_NOOP) return CLAP_PROCESS_CONTINUE;
  STORE(g_ctl.in_process, 1);
  while (LOAD(g_ctl.hold_process)) sched_yield();
  STORE(g_ctl.in_process, 0);
  uint64_t n = ADD(g_ctl.process_calls, 1);
  /* n is the count before this call, so frames_log[0] holds the first call. */
  if (n < 16) STORE(g_ctl.frames_log[n], proc->frames_count);
  if (t->host_thread) STORE(g_ctl.process_audio_flag, t->host_thread->is_audio_thread(t->host) ? 1 : 0);
  uint32_t count = proc->in_events->size(proc->in_events);
  STORE(g_ctl.last_event_count, count);
  ADD(g_ctl.events_total, count);
  for (uint32_t i = 0; i < count; ++i) check_event(t, proc->in_events->get(proc->in_events, i), i);
  /* A get at index count must return NULL; a list that answers past its end counts as bad. */
  if (proc->in_events->get(proc->in_events, count) != NULL) ADD(g_ctl.bad_events, 1);
  if (LOAD(g_ctl.callback_from_process)) {
    t->host->request_callback(t->host);
    STORE(g_ctl.callback_request_returned, 1);
  }
  uint32_t rw = LOAD(g_ctl.resize_from_process[0]), rh = LOAD(g_ctl.resize_from_process[1]);
  const clap_host_gui_t *hg = rw && rh ? host_ext(t, CLAP_EXT_GUI) : NULL;
  if (hg) {
    hg->request_resize(t->host, rw, rh);
    ADD(g_ctl.resize_requests_returned, 1);
  }
  /* Checked after events and host requests, so those are recorded even when the call then returns
     an error for a layout other than one stereo input and one 32-bit output. */
  if (proc->audio_inputs_count != 1 || proc->audio_outputs_count != 1 ||
      proc->audio_inputs[0].channel_count != 2 || proc->audio_outputs[0].data32 == NULL)
    return CLAP_PROCESS_ERROR;
  /* Bypass at 0.5 or above forces unity: gain 0.5 with bypass 1 gives 1.0. */
  double gain = LOADD(t->values[P_BYPASS]) >= 0.5 ? 1.0 : LOADD(t->values[P_GAIN]);
  float **in = proc->audio_inputs[0].data32, **out = proc->audio_outputs[0].data32;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < proc->frames_count; ++i) out[c][i] = (float)(in[c][i] * gain);
  if (LOAD(g_ctl.emit_nan)) {
    /* Written after the gain loop, so these replace the computed first frame of both channels. */
    out[0][0] = NAN;
    out[1][0] = INFINITY;
  }
  return CLAP_PROCESS_CONTINUE;
}

static void tp_on_main_thread(const clap_plugin_t *p) {
  tp_plugin *t = self(p);
  tp_hold_in(TP_HOLD_MAIN);
  ADD(g_ctl.main_callbacks, 1);
  /* Calls arriving on the thread init ran on are counted separately. */
  if (pthread_equal(pthread_self(), t->gui_thread)) ADD(g_ctl.main_callbacks_on_gui, 1);
}

static const void *tp_get_extension(const clap_plugin_t *p, const char *id) {
  tp_plugin *t = self(p);
  /* Noop offers nothing; the other non-gain kinds offer audio ports only; gain offers all six
     extensions. */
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
  /* Indices past the table give NULL. */
  return i < K_COUNT ? &k_desc[i] : NULL;
}

static const clap_plugin_t *factory_create(const clap_plugin_factory_t *f, const clap_host_t *host,
                                           const char *id) {
  (void)f;
  for (int k = 0; k < K_COUNT; ++k) {
    if (strcmp(id, k_desc[k].id) != 0) continue;
    /* nocreate and any unknown id give NULL and leave created untouched. */
    if (k == K_NOCREATE) return NULL;
    /* calloc zeroes the timer ids, display and values; event_fd is then set to -1 to mean no fd. */
    tp_plugin *t = calloc(1, sizeof *t);
    t->kind = (enum kind)k;
    t->host = host;
    t->event_fd = -1;
    /* plugin_data is t, which self() reads back in every callback. */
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
#ifdef TP_FILE_MARKS
  snprintf(g_module_path, sizeof g_module_path, "%s", path);
#endif
  STORE(g_ctl.in_entry_init, 1);
  while (LOAD(g_ctl.hold_entry_init)) usleep(1000);
  STORE(g_ctl.in_entry_init, 0);
  ADD(g_ctl.entry_inits, 1);
  /* The fetch-add returns the live count before this init; anything but 0 means an init without a
     matching deinit, e.g. a second init sees 1. */
  if (ADD(g_ctl.entry_live, 1) != 0) ADD(g_ctl.entry_overlaps, 1);
  /* Widens the window in which a second init could overlap this one. */
  sched_yield();
#ifdef TP_SLOW_INIT
  char mark[4096];
  snprintf(mark, sizeof mark, "%s.init", path);
  FILE *f = fopen(mark, "w");
  if (f) fclose(f);
  /* 2000 sleeps of 10 ms give the 20 s. */
  for (int i = 0; i < 2000; ++i) usleep(10000);
#endif
#ifdef TP_INIT_FAILS
  /* The counters above are updated even though this build refuses. */
  return false;
#else
  return true;
#endif
}

static void entry_deinit(void) {
  ADD(g_ctl.entry_deinits, 1);
  /* The live count before this deinit must be 1; 0 (no init) or 2 (overlapping inits) counts as an
     overlap. */
  if (ADD(g_ctl.entry_live, -1) != 1) ADD(g_ctl.entry_overlaps, 1);
}

static const void *entry_factory(const char *id) {
#ifdef TP_NO_FACTORY
  /* This build answers only an id no host asks for, so the real plug-in factory is never found. */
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
/* Default visibility keeps the symbol exported even when the module is built with hidden
   visibility. */
__attribute__((visibility("default"))) const clap_plugin_entry_t ENTRY_NAME = {
    {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}, entry_init, entry_deinit,
    entry_factory};

/* ---- control calls into the host ---- */

int tp_register_timer(uint32_t period_ms, uint32_t *id) {
  tp_plugin *t = g_last;
  /* Acts through the most recent gain instance; 0 when there is none. */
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
  /* 0 when there is no instance, the host has no GUI extension, or the request is refused. */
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
  /* Each write adds one to the eventfd and wakes the host's poll; a failed write aborts the test
     process. */
  if (t && t->event_fd >= 0 && write(t->event_fd, &one, sizeof one) != sizeof one) abort();
}

int tp_host_info(char *name, char *vendor, char *version, uint32_t parts[3]) {
  tp_plugin *t = g_last;
  if (!t) return 0;
  /* The caller must supply three buffers of at least 64 bytes; 0 is returned without an instance. */
  snprintf(name, 64, "%s", t->host->name);
  snprintf(vendor, 64, "%s", t->host->vendor);
  snprintf(version, 64, "%s", t->host->version);
  parts[0] = t->host->clap_version.major;
  parts[1] = t->host->clap_version.minor;
  parts[2] = t->host->clap_version.revision;
  return 1;
}
