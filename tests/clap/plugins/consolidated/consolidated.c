/* A stand-in for the Airwindows Consolidated plug-in: its id, its "VC2!"
 * state (header, length, one line of XML with a zero byte) and a handful of
 * algorithms with their own parameter defaults. Like the real one it keeps
 * its algorithm when a state names one it does not know.
 *
 * "Fussy" refuses any state giving it a non-zero parameter, so a host's
 * second load (with the plug-in's defaults) fails. tpaw_refuse_loads makes
 * every state load fail while set. tpaw_loads counts accepted loads.
 * The output is the input times awp_0, so a switch shows in the audio. */
#define _GNU_SOURCE
#include "clap/clap_abi.h"
#include "../stereo_port.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every algorithm has this many value slots; defaults past an algorithm's count are zero, and
   state_save writes all ten whatever the count. */
#define N_PARAMS 10
/* Parameter index i has id FIRST_ID + i, and the id maps back by subtraction. */
#define FIRST_ID 0xAF87DF5Cu
#define MAX_TEXT 64

typedef struct {
  const char *name;
  int count;
  double defaults[N_PARAMS];
} algorithm;

/* Init selects index 0, and a state naming any of these names switches to that entry. */
static const algorithm k_algorithms[] = {
    {"PurestGain", 2, {0.5, 1}},
    {"Air", 6, {0.5, 0.5, 0.5, 0, 1, 1}},
    {"Console7Buss", 1, {1}},
    {"Tremolo", 3, {0.25, 0.75, 0.125}},
    {"Fussy", 2, {0.5, 0.5}},
};
#define N_ALGORITHMS (int)(sizeof k_algorithms / sizeof k_algorithms[0])

/* Exported so a test holding the module can look both up by name; the plug-in reads and writes
   them only with atomic builtins. */
__attribute__((visibility("default"))) int tpaw_refuse_loads;
__attribute__((visibility("default"))) int tpaw_loads;

typedef struct {
  clap_plugin_t plugin;
  int algo;
  double values[N_PARAMS];
  char inlev[MAX_TEXT], outlev[MAX_TEXT], mono[MAX_TEXT]; /* empty: not written */
  /* Kept apart from values so that process reads one atomic double instead of the array that state
     loads rewrite. */
  double gain; /* awp_0: written by state loads, read by process */
} aw_plugin;

static aw_plugin *self(const clap_plugin_t *p) { return (aw_plugin *)p->plugin_data; }

static const char *const k_features[] = {"audio-effect", "stereo", NULL};
static const clap_plugin_descriptor_t k_desc = {
    {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
    "com.airwindows.consolidated", "Airwindows Consolidated Stand-in", "Sorv Tests", "", "", "", "1.0", "",
    k_features};

/* Overwrites every slot with the new algorithm's defaults, so no value from an earlier algorithm
   survives; gain changes only through publish_gain. */
static void set_algorithm(aw_plugin *t, int a) {
  t->algo = a;
  for (int i = 0; i < N_PARAMS; ++i) t->values[i] = k_algorithms[a].defaults[i];
}

/* The release store pairs with the acquire load in aw_process, so the audio thread sees each new
   gain whole. */
static void publish_gain(aw_plugin *t) {
  double v = t->values[0];
  __atomic_store(&t->gain, &v, __ATOMIC_RELEASE);
}

/* Starts on the first algorithm, so a new instance has awp_0 = 0.5 and halves its input. */
static bool aw_init(const clap_plugin_t *p) {
  set_algorithm(self(p), 0);
  publish_gain(self(p));
  return true;
}
static void aw_destroy(const clap_plugin_t *p) { free(self(p)); }
static bool aw_activate(const clap_plugin_t *p, double sr, uint32_t min, uint32_t max) {
  (void)p, (void)sr, (void)min, (void)max;
  return true;
}
static void aw_deactivate(const clap_plugin_t *p) { (void)p; }
static bool aw_start(const clap_plugin_t *p) { (void)p; return true; }
static void aw_stop(const clap_plugin_t *p) { (void)p; }
static void aw_reset(const clap_plugin_t *p) { (void)p; }

/* Only one input and one output port are accepted; channels 0 and 1 are scaled by the last
   published gain, so after init an input of 1.0 becomes 0.5. */
static clap_process_status aw_process(const clap_plugin_t *p, const clap_process_t *proc) {
  if (proc->audio_inputs_count != 1 || proc->audio_outputs_count != 1) return CLAP_PROCESS_ERROR;
  double gain;
  __atomic_load(&self(p)->gain, &gain, __ATOMIC_ACQUIRE);
  float **in = proc->audio_inputs[0].data32, **out = proc->audio_outputs[0].data32;
  for (uint32_t i = 0; i < proc->frames_count; ++i) {
    out[0][i] = in[0][i] * (float)gain;
    out[1][i] = in[1][i] * (float)gain;
  }
  return CLAP_PROCESS_CONTINUE;
}

/* ---- parameters: the generic ones of the current algorithm ---- */

static uint32_t params_count(const clap_plugin_t *p) {
  /* The count follows the current algorithm, so a load that switches algorithm also changes the
     listed parameters. */
  return (uint32_t)k_algorithms[self(p)->algo].count;
}

/* With Air selected, index 1 gives id FIRST_ID + 1 named "Air 1" with default 0.5; any index at or
   past the count fails. */
static bool params_info(const clap_plugin_t *p, uint32_t index, clap_param_info_t *info) {
  aw_plugin *t = self(p);
  if (index >= params_count(p)) return false;
  memset(info, 0, sizeof *info);
  info->id = FIRST_ID + index;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  snprintf(info->name, sizeof info->name, "%s %u", k_algorithms[t->algo].name, index);
  info->min_value = 0;
  info->max_value = 1;
  info->default_value = k_algorithms[t->algo].defaults[index];
  return true;
}

static bool params_value(const clap_plugin_t *p, clap_id id, double *out) {
  /* clap_id is unsigned, so ids below FIRST_ID are turned away first, before the subtraction could
     wrap. */
  if (id < FIRST_ID || id - FIRST_ID >= params_count(p)) return false;
  *out = self(p)->values[id - FIRST_ID];
  return true;
}

static bool params_text(const clap_plugin_t *p, clap_id id, double v, char *buf, uint32_t cap) {
  (void)p, (void)id;
  /* Any id gives two decimals, so 0.5 reads "0.50". */
  snprintf(buf, cap, "%.2f", v);
  return true;
}

static const clap_plugin_params_t k_params_ext = {params_count, params_info, params_value,
                                                  params_text, NULL, NULL};

/* ---- state ---- */

static bool state_save(const clap_plugin_t *p, const clap_ostream_t *s) {
  aw_plugin *t = self(p);
  char xml[1024];
  /* Values are written with %.17g so each double reads back exactly through strtod; level
     attributes appear only when non-empty. */
  int n = snprintf(xml, sizeof xml,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <awconsolidated "
                   "streamingVersion=\"8524\" currentProcessorName=\"%s\"",
                   k_algorithms[t->algo].name);
  for (int i = 0; i < N_PARAMS; ++i)
    n += snprintf(xml + n, sizeof xml - (size_t)n, " awp_%d=\"%.17g\"", i, t->values[i]);
  if (t->inlev[0]) n += snprintf(xml + n, sizeof xml - (size_t)n, " inlev=\"%s\"", t->inlev);
  if (t->outlev[0]) n += snprintf(xml + n, sizeof xml - (size_t)n, " outlev=\"%s\"", t->outlev);
  if (t->mono[0]) n += snprintf(xml + n, sizeof xml - (size_t)n, " monoBehaviour=\"%s\"", t->mono);
  n += snprintf(xml + n, sizeof xml - (size_t)n, "/>");
  /* The length counts the final zero, which state_load requires as the last byte; the header is
     the four magic bytes and then len, low byte first. */
  uint32_t len = (uint32_t)n + 1;
  uint8_t head[8] = {'V', 'C', '2', '!', (uint8_t)len, (uint8_t)(len >> 8), (uint8_t)(len >> 16),
                     (uint8_t)(len >> 24)};
  /* Each write must finish in one call; a short write fails the save. */
  return s->write(s, head, 8) == 8 && s->write(s, xml, len) == (int64_t)len;
}

/* The value of attribute key in xml into out (cap bytes); 0 when absent. */
static int attr(const char *xml, const char *key, char *out, size_t cap) {
  char pat[48];
  /* The leading space and trailing =" make " awp_1=\"" unable to match inside " awp_10=\"" or at
     the end of a longer name. */
  snprintf(pat, sizeof pat, " %s=\"", key);
  const char *at = strstr(xml, pat);
  if (!at) return 0;
  at += strlen(pat);
  const char *end = strchr(at, '"');
  /* A value that cannot fit with its terminator counts as absent, and out is left untouched. */
  if (!end || (size_t)(end - at) >= cap) return 0;
  memcpy(out, at, (size_t)(end - at));
  out[end - at] = 0;
  return 1;
}

static bool state_load(const clap_plugin_t *p, const clap_istream_t *s) {
  aw_plugin *t = self(p);
  /* Checked before any read, so a refused load consumes none of the stream. */
  if (__atomic_load_n(&tpaw_refuse_loads, __ATOMIC_SEQ_CST)) return false;
  uint8_t head[8];
  if (s->read(s, head, 8) != 8 || memcmp(head, "VC2!", 4) != 0) return false;
  uint32_t len = head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 | (uint32_t)head[7] << 24;
  /* A length of zero or above 4096 fails before any allocation. */
  if (len == 0 || len > 4096) return false;
  char *xml = malloc(len);
  uint32_t got = 0;
  /* Reads until len bytes have arrived or the stream stops; a short stream leaves ok false. */
  while (got < len) {
    int64_t r = s->read(s, xml + got, len - got);
    if (r <= 0) break;
    got += (uint32_t)r;
  }
  /* The last byte must be the zero that state_save writes, which ends the string that attr
     searches. */
  bool ok = got == len && xml[len - 1] == 0;
  char name[MAX_TEXT];
  if (ok && attr(xml, "currentProcessorName", name, sizeof name)) {
    int a = -1;
    for (int i = 0; i < N_ALGORITHMS; ++i)
      if (strcmp(k_algorithms[i].name, name) == 0) a = i;
    /* An awp attribute missing from the state reads as 0, not as the algorithm's default. */
    double values[N_PARAMS] = {0};
    for (int i = 0; i < N_PARAMS; ++i) {
      char key[16], v[MAX_TEXT];
      snprintf(key, sizeof key, "awp_%d", i);
      if (attr(xml, key, v, sizeof v)) values[i] = strtod(v, NULL);
    }
    /* Fussy with any non-zero value fails the whole load and changes nothing; its own defaults are
       0.5, so a state saved from Fussy is refused. */
    if (a >= 0 && strcmp(name, "Fussy") == 0) {
      for (int i = 0; i < N_PARAMS; ++i) ok = ok && values[i] == 0;
    }
    /* The load still succeeds in that case and still updates the level attributes below. */
    if (ok && a >= 0) { /* an unknown name keeps the algorithm */
      t->algo = a;
      memcpy(t->values, values, sizeof values);
    }
  }
  /* This also runs when the state names no processor; a level attribute missing from the state is
     cleared, not kept. */
  if (ok) {
    if (!attr(xml, "inlev", t->inlev, sizeof t->inlev)) t->inlev[0] = 0;
    if (!attr(xml, "outlev", t->outlev, sizeof t->outlev)) t->outlev[0] = 0;
    if (!attr(xml, "monoBehaviour", t->mono, sizeof t->mono)) t->mono[0] = 0;
    publish_gain(t);
    /* Counts only loads that return true. */
    __atomic_fetch_add(&tpaw_loads, 1, __ATOMIC_SEQ_CST);
  }
  free(xml);
  return ok;
}

static const clap_plugin_state_t k_state_ext = {state_save, state_load};

/* ---- audio ports ---- */

static uint32_t ports_count(const clap_plugin_t *p, bool is_input) {
  (void)p, (void)is_input;
  return 1;
}

static bool ports_get(const clap_plugin_t *p, uint32_t index, bool is_input,
                      clap_audio_port_info_t *info) {
  (void)p;
  /* One port in each direction, at index 0. */
  if (index > 0) return false;
  tp_stereo_port(is_input, info);
  return true;
}

static const clap_plugin_audio_ports_t k_ports_ext = {ports_count, ports_get};

static const void *aw_get_extension(const clap_plugin_t *p, const char *id) {
  (void)p;
  if (strcmp(id, CLAP_EXT_PARAMS) == 0) return &k_params_ext;
  if (strcmp(id, CLAP_EXT_STATE) == 0) return &k_state_ext;
  if (strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &k_ports_ext;
  return NULL;
}

static void aw_on_main_thread(const clap_plugin_t *p) { (void)p; }

/* ---- factory and entry ---- */

static uint32_t factory_count(const clap_plugin_factory_t *f) {
  (void)f;
  return 1;
}

static const clap_plugin_descriptor_t *factory_desc(const clap_plugin_factory_t *f, uint32_t i) {
  (void)f;
  return i == 0 ? &k_desc : NULL;
}

static const clap_plugin_t *factory_create(const clap_plugin_factory_t *f, const clap_host_t *host,
                                           const char *id) {
  (void)f, (void)host;
  /* Only the descriptor's id creates an instance; calloc leaves the level strings empty until a
     state writes them. */
  if (strcmp(id, k_desc.id) != 0) return NULL;
  aw_plugin *t = calloc(1, sizeof *t);
  t->plugin = (clap_plugin_t){&k_desc, t, aw_init, aw_destroy, aw_activate, aw_deactivate,
                              aw_start, aw_stop, aw_reset, aw_process, aw_get_extension,
                              aw_on_main_thread};
  return &t->plugin;
}

static const clap_plugin_factory_t k_factory = {factory_count, factory_desc, factory_create};

static bool entry_init(const char *path) {
  (void)path;
  return true;
}
static void entry_deinit(void) {}
static const void *entry_factory(const char *id) {
  return strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &k_factory : NULL;
}

__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}, entry_init, entry_deinit,
    entry_factory};
