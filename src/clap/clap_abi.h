/* The subset of the CLAP 1.2.6 plug-in ABI that the host uses, declared by us
 * from the published interface (no CLAP header is packaged for Debian).
 * Valid C11 and C++20: the test plug-ins are written in C against it.
 *
 * Layouts are checked below for x86-64; a mismatch is a build error rather
 * than a plug-in that reads garbage. */
#ifndef SORV_CLAP_ABI_H
#define SORV_CLAP_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* C++ spells the check static_assert and C11 spells it _Static_assert, so the layout checks at the
   end build in both languages. */
#define SORV_CLAP_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SORV_CLAP_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 2
#define CLAP_VERSION_REVISION 6

/* These lengths are built into the struct layouts: clap_param_info_t.module starts after 16 + 256
   = 272 bytes and min_value after 272 + 1024 = 1296. Changing either value moves every later
   offset and fails the checks. */
#define CLAP_NAME_SIZE 256
#define CLAP_PATH_SIZE 1024

typedef uint32_t clap_id;
/* The top 32-bit value, 4294967295, is reserved to mean "no id", so a valid clap_id is always
   smaller. */
#define CLAP_INVALID_ID UINT32_MAX

typedef struct clap_version {
  /* Three 4-byte fields make 12 bytes with 4-byte alignment, so a pointer that follows starts at
     offset 16 after 4 bytes of padding. */
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
} clap_version_t;

struct clap_host;
struct clap_plugin;

/* ---- entry and factory ---- */

typedef struct clap_plugin_entry {
  /* Layout: clap_version at 0, init at 16, deinit at 24, get_factory at 32, 40 bytes in all. */
  clap_version_t clap_version;
  bool (*init)(const char *plugin_path);
  void (*deinit)(void);
  /* The result is untyped; for CLAP_PLUGIN_FACTORY_ID it is read as a clap_plugin_factory_t. */
  const void *(*get_factory)(const char *factory_id);
} clap_plugin_entry_t;

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_descriptor {
  /* After the padded version come nine pointers: id at 16 and each later one 8 bytes on, so
     features sits at 16 + 8×8 = 80 and the struct is 88 bytes. */
  clap_version_t clap_version;
  const char *id;
  const char *name;
  const char *vendor;
  const char *url;
  const char *manual_url;
  const char *support_url;
  const char *version;
  const char *description;
  const char *const *features; /* null-terminated */
} clap_plugin_descriptor_t;

typedef struct clap_plugin_factory {
  /* Three function pointers, 24 bytes. Each takes the factory itself first, the C method style
     used by every table here. */
  uint32_t (*get_plugin_count)(const struct clap_plugin_factory *factory);
  const clap_plugin_descriptor_t *(*get_plugin_descriptor)(
      const struct clap_plugin_factory *factory, uint32_t index);
  const struct clap_plugin *(*create_plugin)(const struct clap_plugin_factory *factory,
                                             const struct clap_host *host,
                                             const char *plugin_id);
} clap_plugin_factory_t;

/* ---- host ---- */

typedef struct clap_host {
  /* Layout: host_data at 16, the four strings from 24 to 48, get_extension at 56, the three
     request callbacks at 64, 72 and 80, 88 bytes in all. */
  clap_version_t clap_version;
  void *host_data;
  const char *name;
  const char *vendor;
  const char *url;
  const char *version;
  /* The returned pointer is untyped; the caller reads it as the table named by extension_id, for
     example clap_host_gui_t for CLAP_EXT_GUI. */
  const void *(*get_extension)(const struct clap_host *host, const char *extension_id);
  void (*request_restart)(const struct clap_host *host);
  void (*request_process)(const struct clap_host *host);
  void (*request_callback)(const struct clap_host *host);
} clap_host_t;

/* ---- events ---- */

#define CLAP_CORE_EVENT_SPACE_ID 0

enum {
  /* Only the event types used are declared; the gaps, such as 2–4 and 7–8, are values this header
     leaves out. */
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
};

/* 4 + 4 + 2 + 2 + 4 bytes make a 16-byte header with no padding. */
typedef struct clap_event_header {
  /* The byte size of the whole event including this header; a parameter value event is 56. */
  uint32_t size;
  uint32_t time;
  uint16_t space_id;
  uint16_t type;
  uint32_t flags;
} clap_event_header_t;

typedef struct clap_event_param_value {
  /* Layout: header 0–15, param_id 16, 4 bytes of padding, cookie 24, note_id 32, port_index 36,
     channel 38, key 40, 6 bytes of padding, value 48, 56 bytes in all. */
  clap_event_header_t header;
  clap_id param_id;
  void *cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
} clap_event_param_value_t;

typedef struct clap_input_events {
  void *ctx;
  /* Events are read by index through size and get, which both receive the list itself; ctx carries
     the implementer's own data. */
  uint32_t (*size)(const struct clap_input_events *list);
  const clap_event_header_t *(*get)(const struct clap_input_events *list, uint32_t index);
} clap_input_events_t;

typedef struct clap_output_events {
  void *ctx;
  bool (*try_push)(const struct clap_output_events *list, const clap_event_header_t *event);
} clap_output_events_t;

struct clap_event_transport; /* the host never passes one */

/* ---- processing ---- */

typedef struct clap_audio_buffer {
  /* Each array holds one pointer per channel, channel_count entries; a buffer uses data32 for
     float samples or data64 for double. */
  float **data32;
  double **data64;
  uint32_t channel_count;
  uint32_t latency;
  /* 64 bits at offset 24, after two pointers and two 32-bit fields, which makes a 32-byte buffer. */
  uint64_t constant_mask;
} clap_audio_buffer_t;

/* Status is carried as a plain int32_t, so the enum values below are converted to it rather than
   typed. */
typedef int32_t clap_process_status;
enum {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

typedef struct clap_process {
  /* Layout: steady_time 0, frames_count 8, 4 bytes of padding, then transport 16, audio_inputs 24,
     audio_outputs 32, the two counts at 40 and 44, in_events 48 and out_events 56, 64 bytes in
     all. */
  int64_t steady_time;
  uint32_t frames_count;
  const struct clap_event_transport *transport;
  const clap_audio_buffer_t *audio_inputs;
  clap_audio_buffer_t *audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events_t *in_events;
  const clap_output_events_t *out_events;
} clap_process_t;

/* ---- plug-in ---- */

typedef struct clap_plugin {
  /* Twelve 8-byte members: desc at 0, plugin_data at 8, and the ten function pointers from 16 on,
     so process lands at 72 and on_main_thread at 88, 96 bytes in all. */
  const clap_plugin_descriptor_t *desc;
  void *plugin_data;
  bool (*init)(const struct clap_plugin *plugin);
  void (*destroy)(const struct clap_plugin *plugin);
  bool (*activate)(const struct clap_plugin *plugin, double sample_rate,
                   uint32_t min_frames_count, uint32_t max_frames_count);
  void (*deactivate)(const struct clap_plugin *plugin);
  bool (*start_processing)(const struct clap_plugin *plugin);
  void (*stop_processing)(const struct clap_plugin *plugin);
  void (*reset)(const struct clap_plugin *plugin);
  clap_process_status (*process)(const struct clap_plugin *plugin, const clap_process_t *process);
  const void *(*get_extension)(const struct clap_plugin *plugin, const char *id);
  void (*on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin_t;

/* ---- extension "clap.params" ---- */

#define CLAP_EXT_PARAMS "clap.params"

enum {
  /* Single-bit flags that are ORed together; a stepped, automatable parameter has 1 | 32 = 33.
     Bits 6–9 and 11–14 are not declared here. */
  CLAP_PARAM_IS_STEPPED = 1 << 0,
  CLAP_PARAM_IS_PERIODIC = 1 << 1,
  CLAP_PARAM_IS_HIDDEN = 1 << 2,
  CLAP_PARAM_IS_READONLY = 1 << 3,
  CLAP_PARAM_IS_BYPASS = 1 << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
  CLAP_PARAM_IS_MODULATABLE = 1 << 10,
  CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
  CLAP_PARAM_IS_ENUM = 1 << 16,
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
  /* Layout: id 0, flags 4, cookie 8, name 16–271, module 272–1295, then min, max and default at
     1296, 1304 and 1312, 1320 bytes in all. */
  clap_id id;
  clap_param_info_flags flags;
  void *cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
  /* Six function pointers, 48 bytes. */
  uint32_t (*count)(const clap_plugin_t *plugin);
  bool (*get_info)(const clap_plugin_t *plugin, uint32_t param_index, clap_param_info_t *param_info);
  bool (*get_value)(const clap_plugin_t *plugin, clap_id param_id, double *out_value);
  bool (*value_to_text)(const clap_plugin_t *plugin, clap_id param_id, double value,
                        char *out_buffer, uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin_t *plugin, clap_id param_id,
                        const char *param_value_text, double *out_value);
  void (*flush)(const clap_plugin_t *plugin, const clap_input_events_t *in,
                const clap_output_events_t *out);
} clap_plugin_params_t;

/* ---- extension "clap.state" ---- */

#define CLAP_EXT_STATE "clap.state"

typedef struct clap_istream {
  /* Each stream's read or write receives the stream itself, so ctx is where the implementer keeps
     its state. */
  void *ctx;
  int64_t (*read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
  void *ctx;
  int64_t (*write)(const struct clap_ostream *stream, const void *buffer, uint64_t size);
} clap_ostream_t;

typedef struct clap_plugin_state {
  bool (*save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
  bool (*load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

/* ---- extension "clap.gui" ---- */

#define CLAP_EXT_GUI "clap.gui"
#define CLAP_WINDOW_API_X11 "x11"

/* unsigned long is 8 bytes on x86-64, which matches the union's pointer members, so clap_window_t
   is 8 + 8 = 16 bytes. */
typedef unsigned long clap_xwnd;

typedef struct clap_window {
  const char *api;
  /* An anonymous union, allowed in C11 and C++. editor.cpp sets api to CLAP_WINDOW_API_X11 and
     writes x11 with the editor window's id. */
  union {
    clap_xwnd x11;
    void *win32;
    void *cocoa;
    void *ptr;
  };
} clap_window_t;

typedef struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  uint32_t aspect_ratio_width;
  uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

typedef struct clap_plugin_gui {
  /* Fifteen function pointers, 120 bytes; set_parent is the eleventh, at 10 × 8 = 80. */
  bool (*is_api_supported)(const clap_plugin_t *plugin, const char *api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin_t *plugin, const char **api, bool *is_floating);
  bool (*create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
  void (*destroy)(const clap_plugin_t *plugin);
  bool (*set_scale)(const clap_plugin_t *plugin, double scale);
  bool (*get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
  bool (*can_resize)(const clap_plugin_t *plugin);
  bool (*get_resize_hints)(const clap_plugin_t *plugin, clap_gui_resize_hints_t *hints);
  bool (*adjust_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
  bool (*set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
  bool (*set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
  bool (*set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
  void (*suggest_title)(const clap_plugin_t *plugin, const char *title);
  bool (*show)(const clap_plugin_t *plugin);
  bool (*hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui {
  /* Five function pointers, 40 bytes. */
  void (*resize_hints_changed)(const clap_host_t *host);
  bool (*request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
  bool (*request_show)(const clap_host_t *host);
  bool (*request_hide)(const clap_host_t *host);
  void (*closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

/* ---- extension "clap.timer-support" ---- */

#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

typedef struct clap_plugin_timer_support {
  void (*on_timer)(const clap_plugin_t *plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support {
  /* On success the new timer's id is written through timer_id. */
  bool (*register_timer)(const clap_host_t *host, uint32_t period_ms, clap_id *timer_id);
  bool (*unregister_timer)(const clap_host_t *host, clap_id timer_id);
} clap_host_timer_support_t;

/* ---- extension "clap.thread-check" ---- */

#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

typedef struct clap_host_thread_check {
  bool (*is_main_thread)(const clap_host_t *host);
  bool (*is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

/* ---- extension "clap.posix-fd-support" ---- */

#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

enum {
  /* Bits that can be combined: read plus error is 1 | 4 = 5. */
  CLAP_POSIX_FD_READ = 1 << 0,
  CLAP_POSIX_FD_WRITE = 1 << 1,
  CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
  void (*on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
  bool (*register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
  bool (*modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
  bool (*unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

/* ---- extension "clap.audio-ports" ---- */

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
/* Values a port_type pointer can point at, compared as strings. */
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

enum {
  CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info {
  /* Layout: id 0, name 4–259, flags 260, channel_count 264, 4 bytes of padding, port_type 272,
     in_place_pair 280, then padding to 288 so arrays stay 8-byte aligned. */
  clap_id id;
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char *port_type;
  clap_id in_place_pair;
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports {
  uint32_t (*count)(const clap_plugin_t *plugin, bool is_input);
  bool (*get)(const clap_plugin_t *plugin, uint32_t index, bool is_input,
              clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

typedef struct clap_host_audio_ports {
  bool (*is_rescan_flag_supported)(const clap_host_t *host, uint32_t flag);
  void (*rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_audio_ports_t;

/* ---- layout checks (x86-64) ---- */

#if defined(__x86_64__)
SORV_CLAP_ASSERT(sizeof(clap_plugin_entry_t) == 40, "clap_plugin_entry");
/* These checks compile only on x86-64. On other targets the layouts are used unchecked. */
SORV_CLAP_ASSERT(offsetof(clap_plugin_entry_t, init) == 16, "clap_plugin_entry.init");
SORV_CLAP_ASSERT(offsetof(clap_plugin_entry_t, get_factory) == 32, "clap_plugin_entry.get_factory");
SORV_CLAP_ASSERT(sizeof(clap_plugin_factory_t) == 24, "clap_plugin_factory");
SORV_CLAP_ASSERT(sizeof(clap_plugin_descriptor_t) == 88, "clap_plugin_descriptor");
SORV_CLAP_ASSERT(offsetof(clap_plugin_descriptor_t, id) == 16, "clap_plugin_descriptor.id");
SORV_CLAP_ASSERT(offsetof(clap_plugin_descriptor_t, features) == 80, "clap_plugin_descriptor.features");
SORV_CLAP_ASSERT(sizeof(clap_host_t) == 88, "clap_host");
SORV_CLAP_ASSERT(offsetof(clap_host_t, host_data) == 16, "clap_host.host_data");
SORV_CLAP_ASSERT(offsetof(clap_host_t, get_extension) == 56, "clap_host.get_extension");
SORV_CLAP_ASSERT(offsetof(clap_host_t, request_callback) == 80, "clap_host.request_callback");
SORV_CLAP_ASSERT(sizeof(clap_plugin_t) == 96, "clap_plugin");
SORV_CLAP_ASSERT(offsetof(clap_plugin_t, process) == 72, "clap_plugin.process");
SORV_CLAP_ASSERT(offsetof(clap_plugin_t, on_main_thread) == 88, "clap_plugin.on_main_thread");
SORV_CLAP_ASSERT(sizeof(clap_process_t) == 64, "clap_process");
SORV_CLAP_ASSERT(offsetof(clap_process_t, frames_count) == 8, "clap_process.frames_count");
SORV_CLAP_ASSERT(offsetof(clap_process_t, audio_inputs) == 24, "clap_process.audio_inputs");
SORV_CLAP_ASSERT(offsetof(clap_process_t, in_events) == 48, "clap_process.in_events");
SORV_CLAP_ASSERT(sizeof(clap_audio_buffer_t) == 32, "clap_audio_buffer");
SORV_CLAP_ASSERT(offsetof(clap_audio_buffer_t, constant_mask) == 24, "clap_audio_buffer.constant_mask");
SORV_CLAP_ASSERT(sizeof(clap_event_header_t) == 16, "clap_event_header");
SORV_CLAP_ASSERT(sizeof(clap_event_param_value_t) == 56, "clap_event_param_value");
SORV_CLAP_ASSERT(offsetof(clap_event_param_value_t, cookie) == 24, "clap_event_param_value.cookie");
SORV_CLAP_ASSERT(offsetof(clap_event_param_value_t, note_id) == 32, "clap_event_param_value.note_id");
SORV_CLAP_ASSERT(offsetof(clap_event_param_value_t, value) == 48, "clap_event_param_value.value");
SORV_CLAP_ASSERT(sizeof(clap_param_info_t) == 1320, "clap_param_info");
SORV_CLAP_ASSERT(offsetof(clap_param_info_t, name) == 16, "clap_param_info.name");
SORV_CLAP_ASSERT(offsetof(clap_param_info_t, module) == 272, "clap_param_info.module");
SORV_CLAP_ASSERT(offsetof(clap_param_info_t, min_value) == 1296, "clap_param_info.min_value");
SORV_CLAP_ASSERT(sizeof(clap_plugin_params_t) == 48, "clap_plugin_params");
SORV_CLAP_ASSERT(sizeof(clap_plugin_gui_t) == 120, "clap_plugin_gui");
SORV_CLAP_ASSERT(offsetof(clap_plugin_gui_t, set_parent) == 80, "clap_plugin_gui.set_parent");
SORV_CLAP_ASSERT(sizeof(clap_host_gui_t) == 40, "clap_host_gui");
SORV_CLAP_ASSERT(sizeof(clap_window_t) == 16, "clap_window");
SORV_CLAP_ASSERT(sizeof(clap_audio_port_info_t) == 288, "clap_audio_port_info");
SORV_CLAP_ASSERT(offsetof(clap_audio_port_info_t, port_type) == 272, "clap_audio_port_info.port_type");
SORV_CLAP_ASSERT(sizeof(clap_plugin_posix_fd_support_t) == 8, "clap_plugin_posix_fd_support");
SORV_CLAP_ASSERT(sizeof(clap_host_posix_fd_support_t) == 24, "clap_host_posix_fd_support");
#endif

#ifdef __cplusplus
}
#endif

#endif /* SORV_CLAP_ABI_H */
