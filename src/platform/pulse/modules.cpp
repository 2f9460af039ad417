/*
 * Runs module load, unload and info requests on the context's control loop. Each function hands
 * withControl a lambda that receives a Loop. The lambda issues the request with a stack struct as
 * userdata; the callback fills it, marks it done and signals the loop, while Loop::await waits up
 * to kQueryLimit. Results leave through captured locals, because the lambda returns only
 * base::Result<>.
 */
#include "platform/pulse/modules.h"

namespace pulse {

namespace {

// Reply state shared by load and unload; loop lets the callback wake the waiter.
struct Done {
  const Loop* loop;
  std::uint32_t index = PA_INVALID_INDEX;
  bool ok = false;
  bool done = false;
};

}  // namespace

base::Result<std::uint32_t> loadModule(Context& ctx, const std::string& name, const std::string& args) {
  std::uint32_t index = PA_INVALID_INDEX;
  auto r = ctx.withControl([&](Loop& l) -> base::Result<> {
    Done d{&l};
    pa_operation* op = pa_context_load_module(
        l.context(), name.c_str(), args.c_str(),
        [](pa_context*, std::uint32_t idx, void* p) {
          auto* d = static_cast<Done*>(p);
          d->index = idx;
          d->done = true;
          d->loop->signal();
        },
        &d);
    if (!op) return l.lastError();
    // done is checked besides await's result, since the operation can end without the callback
    // having filled d.
    if (!l.await(op, kQueryLimit) || !d.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
    // The server reports a failed load as PA_INVALID_INDEX, leaving the reason in the context's
    // errno.
    if (d.index == PA_INVALID_INDEX) return l.lastError();
    index = d.index;
    return {};
  });
  if (!r) return r.error();
  return index;
}

base::Result<> unloadModule(Context& ctx, std::uint32_t index) {
  return ctx.withControl([&](Loop& l) -> base::Result<> {
    Done d{&l};
    pa_operation* op = pa_context_unload_module(
        l.context(), index,
        [](pa_context*, int success, void* p) {
          auto* d = static_cast<Done*>(p);
          d->ok = success != 0;
          d->done = true;
          d->loop->signal();
        },
        &d);
    if (!op) return l.lastError();
    if (!l.await(op, kQueryLimit) || !d.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
    if (!d.ok) return l.lastError();
    return {};
  });
}

base::Result<ModuleInfo> moduleInfo(Context& ctx, std::uint32_t index) {
  ModuleInfo info;
  auto r = ctx.withControl([&](Loop& l) -> base::Result<> {
    struct Query {
      const Loop* loop;
      ModuleInfo info;
      bool found = false;
      bool done = false;
    } q{&l};
    pa_operation* op = pa_context_get_module_info(
        l.context(), index,
        [](pa_context*, const pa_module_info* i, int eol, void* p) {
          auto* q = static_cast<Query*>(p);
          if (i) {
            // Null name or argument become empty strings, so std::string is never built from null.
            q->info = {i->name ? i->name : "", i->argument ? i->argument : ""};
            q->found = true;
          }
          // The end of the list, or an error (no such module).
          if (eol != 0) {
            q->done = true;
            q->loop->signal();
          }
        },
        &q);
    if (!op) return l.lastError();
    if (!l.await(op, kQueryLimit) || !q.done) return base::Error{pa_strerror(PA_ERR_TIMEOUT)};
    // An error ends the list with no entry, so found stays false and the context's error is
    // returned.
    if (!q.found) return l.lastError();
    info = std::move(q.info);
    return {};
  });
  if (!r) return r.error();
  return info;
}

}  // namespace pulse
