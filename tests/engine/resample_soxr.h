// libsoxr as the reference resampler of the resampler tests and benchmarks,
// loaded at run time (the module's test program links only the module).
#pragma once

#include <dlfcn.h>
#include <soxr.h>

#include <span>
#include <vector>

namespace soxrref {

struct Api {
  decltype(&soxr_create) create = nullptr;
  decltype(&soxr_process) process = nullptr;
  decltype(&soxr_delete) destroy = nullptr;
  decltype(&soxr_quality_spec) quality = nullptr;
  decltype(&soxr_set_io_ratio) setIoRatio = nullptr;
};

// nullptr when libsoxr.so.0 cannot be loaded.
inline const Api* api() {
  static const Api* loaded = [] () -> const Api* {
    void* h = dlopen("libsoxr.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    static Api a;
    a.create = reinterpret_cast<decltype(a.create)>(dlsym(h, "soxr_create"));
    a.process = reinterpret_cast<decltype(a.process)>(dlsym(h, "soxr_process"));
    a.destroy = reinterpret_cast<decltype(a.destroy)>(dlsym(h, "soxr_delete"));
    a.quality = reinterpret_cast<decltype(a.quality)>(dlsym(h, "soxr_quality_spec"));
    a.setIoRatio = reinterpret_cast<decltype(a.setIoRatio)>(dlsym(h, "soxr_set_io_ratio"));
    const bool ok = a.create && a.process && a.destroy && a.quality && a.setIoRatio;
    return ok ? &a : nullptr;
  }();
  return loaded;
}

// A stereo float resampler at soxr's `recipe` (high quality unless said);
// `variable` selects its variable-rate mode (ratio in [1/2, 2], set by
// ratio()).
class Resampler {
 public:
  Resampler(const Api& a, double inRate, double outRate, bool variable,
            unsigned long recipe = SOXR_HQ)
      : a_(a) {
    const auto q = a_.quality(recipe, variable ? SOXR_VR : 0);
    soxr_error_t err = nullptr;
    s_ = variable ? a_.create(2, 1, 2, &err, nullptr, &q, nullptr)
                  : a_.create(inRate, outRate, 2, &err, nullptr, &q, nullptr);
    if (variable && s_ != nullptr) a_.setIoRatio(s_, inRate / outRate, 0);
  }
  ~Resampler() {
    if (s_ != nullptr) a_.destroy(s_);
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  bool ok() const { return s_ != nullptr; }
  void ratio(double ioRatio) { a_.setIoRatio(s_, ioRatio, 0); }

  // Converts the whole interleaved stereo `in` (empty: flush); appends to
  // `out` within its capacity and answers the frames written.
  std::size_t process(std::span<const float> in, std::span<float> out) {
    std::size_t idone = 0, odone = 0;
    a_.process(s_, in.empty() ? nullptr : in.data(), in.size() / 2, &idone, out.data(),
               out.size() / 2, &odone);
    return odone;
  }

 private:
  const Api& a_;
  soxr_t s_ = nullptr;
};

}  // namespace soxrref
