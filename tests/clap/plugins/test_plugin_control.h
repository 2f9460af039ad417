/* Control hook of the test plug-ins: knobs the tests set before loading, and
 * a record of what the host did to the plug-ins. Every field is read and
 * written with __atomic builtins, since plug-in calls arrive on the GUI
 * thread, audio threads and test threads. */
#ifndef SORV_TEST_PLUGIN_CONTROL_H
#define SORV_TEST_PLUGIN_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TP_MAX_TIMERS 4
#define TP_MAX_TICKS 64

/* Plug-in calls the host makes on its GUI thread outside any call it waits
 * for. */
#define TP_HOLD_MAIN 1       /* on_main_thread */
#define TP_HOLD_TIMER 2      /* on_timer */
#define TP_HOLD_FD 3         /* on_fd */
#define TP_HOLD_DEACTIVATE 4 /* deactivate (queued by a close) */

typedef struct tp_control {
  /* knobs */
  uint32_t gui_width, gui_height; /* 0: get_size writes nothing */
  uint32_t resize_in_parent[2];    /* set_parent asks the host for this size */
  uint32_t timer_periods[TP_MAX_TIMERS]; /* registered in init; 0 = none */
  uint32_t timer_self_stop;        /* on_timer unregisters its timer after this many ticks */
  int32_t want_fd;                 /* init registers an eventfd with the host */
  int32_t callback_from_process;   /* process asks for request_callback */
  int32_t callback_from_gui;       /* gui create asks for request_callback */
  uint32_t state_extra;            /* extra state bytes, written 100 at a time */
  int32_t refuse_save;             /* state save answers false */
  int32_t emit_nan;                /* process writes NaN into frame 0 */
  int32_t hold_process;            /* process spins while set (sets in_process) */
  int32_t hold_activate;           /* activate sleeps while set */
  int32_t hold_gui;                /* gui create sleeps while set (sets in_gui_hold) */
  int32_t hold_callback;           /* TP_HOLD_*: that callback sleeps while this stays set
                                      (sets in_callback_hold to it) */
  int32_t hold_entry_init;         /* the entry's init sleeps while set (sets in_entry_init) */
  uint32_t resize_from_process[2]; /* process asks the host for this editor size */

  /* what happened */
  int32_t entry_inits, entry_deinits;
  int32_t entry_live;                  /* inits minus deinits */
  int32_t entry_overlaps;              /* an init while initialised, or a deinit while not */
  int32_t created, destroyed, activated, deactivated, started, stopped;
  double sample_rate;
  uint32_t min_frames, max_frames;
  int32_t init_on_main, init_on_audio; /* thread-check answers inside init */
  int32_t process_audio_flag;          /* is_audio_thread inside process */
  int32_t started_thread_is_gui;       /* start_processing ran on the GUI thread */
  int32_t start_audio_flag, stop_audio_flag; /* is_audio_thread inside start/stop_processing */
  int32_t in_process;
  uint64_t process_calls;
  uint32_t frames_log[16];             /* frames of the first 16 calls */
  uint32_t last_event_count;
  uint32_t event_ids[64];
  double event_values[64];
  uint64_t events_total;
  uint64_t bad_events;                 /* malformed or out-of-order events */
  int32_t main_callbacks, main_callbacks_on_gui;
  int32_t callback_request_returned;   /* request_callback returned before on_main_thread ran */
  int32_t resize_requests_returned;    /* request_resize calls from process that returned */
  int32_t in_gui_hold;
  int32_t in_callback_hold;
  int32_t in_entry_init;
  uint32_t ticks[TP_MAX_TIMERS];
  double tick_ms[TP_MAX_TIMERS][TP_MAX_TICKS];
  int32_t fd_events;
  int32_t gui_created, gui_destroyed, gui_shown, gui_hidden;
  int32_t gui_open_at_stop;            /* editors still open when processing stopped */
  uint64_t gui_parent, gui_child;
  int32_t x_events;
} tp_control;

tp_control *tp_get_control(void);

/* Calls into the host as the most recently created gain instance would. */
int tp_register_timer(uint32_t period_ms, uint32_t *id);
int tp_unregister_timer(uint32_t id);
int tp_thread_check(int *is_main, int *is_audio);
int tp_has_host_extension(const char *id);
int tp_request_resize(uint32_t w, uint32_t h);
int tp_request_show(void);
int tp_request_hide(void);
void tp_poke_fd(void);
int tp_host_info(char *name, char *vendor, char *version, uint32_t version_parts[3]);

#ifdef __cplusplus
}
#endif

#endif
