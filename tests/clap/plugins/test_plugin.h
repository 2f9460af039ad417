/* Shared inside the test plug-in module: the instance record, the parameter
 * table, the extension tables and atomic helpers for the control record. */
#ifndef SORV_TEST_PLUGIN_H
#define SORV_TEST_PLUGIN_H

#include "clap/clap_abi.h"
#include "test_plugin_control.h"

#include <X11/Xlib.h>
#include <pthread.h>

#define LOAD(f) __atomic_load_n(&(f), __ATOMIC_SEQ_CST)
#define STORE(f, v) __atomic_store_n(&(f), (v), __ATOMIC_SEQ_CST)
#define LOADD(f) ({ double v_; __atomic_load(&(f), &v_, __ATOMIC_SEQ_CST); v_; })
#define STORED(f, v) do { double v_ = (v); __atomic_store(&(f), &v_, __ATOMIC_SEQ_CST); } while (0)
#define ADD(f, v) __atomic_fetch_add(&(f), (v), __ATOMIC_SEQ_CST)

extern tp_control g_ctl;

enum kind { K_GAIN, K_SYNTH, K_HYBRID, K_NOOP, K_NOCREATE, K_NOINIT, K_NOACTIVATE, K_NOSTART, K_COUNT };

enum { P_GAIN, P_MODE, P_HIDDEN, P_METER, P_BYPASS, P_PHASE, P_NOVALUE, P_NOTEXT, P_MOD, P_COUNT };

typedef struct {
  clap_id id;
  uint32_t flags;
  const char *name, *module;
  double min, max, def;
} param_def;

extern const param_def k_params[P_COUNT];
int param_index(clap_id id);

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
  clap_id mark_timer;
  int event_fd;
  Display *dpy;
  Window child;
} tp_plugin;

static inline tp_plugin *self(const clap_plugin_t *p) { return (tp_plugin *)p->plugin_data; }

static inline const void *host_ext(tp_plugin *t, const char *id) {
  return t->host->get_extension(t->host, id);
}

/* Sleeps while the control record holds callback `which` (TP_HOLD_*). */
void tp_hold_in(int32_t which);
#ifdef TP_FILE_MARKS
/* The timer tick of the file-marked build (test_plugins.c). */
void tp_mark_tick(void);
#endif

extern const clap_plugin_params_t k_params_ext;
extern const clap_plugin_state_t k_state_ext;
extern const clap_plugin_timer_support_t k_timer_ext;
extern const clap_plugin_posix_fd_support_t k_fd_ext;
extern const clap_plugin_audio_ports_t k_ports_ext;
extern const clap_plugin_gui_t k_gui_ext;

#endif
