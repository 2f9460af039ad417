/* The one stereo main port, in or out, the test plug-ins offer. */
#ifndef SORV_TEST_STEREO_PORT_H
#define SORV_TEST_STEREO_PORT_H

#include "clap/clap_abi.h"

#include <stdio.h>
#include <string.h>

static inline void tp_stereo_port(bool is_input, clap_audio_port_info_t *info) {
  memset(info, 0, sizeof *info);
  info->id = is_input ? 0 : 1;
  snprintf(info->name, sizeof info->name, "%s", is_input ? "In" : "Out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  info->in_place_pair = is_input ? 1 : 0;
}

#endif
