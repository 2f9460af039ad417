// ThreadSanitizer suppressions built into every test program. libpulse is not
// built with the sanitizer and hands memory between its threads through its
// own lock-free pools, which ThreadSanitizer cannot see; its memory functions
// then show as races inside libpulse. Only those libpulse functions are
// listed: none of them is on the stack of our device callbacks, so races in
// our code still report.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_packet_new_data\n"
         "race:pa_srbchannel_read\n"
         "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_tagstruct_put*\n"
         "race:pa_mutex_lock\n"
         "race:pa_xmalloc\n"
         "race:pa_xmalloc0\n"
         "race:pa_xfree\n";
}
#endif
