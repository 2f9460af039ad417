// Cabinet responses are files from anywhere: reading one gives samples or
// one of the reader's errors, never a crash or a read past what it needs,
// and whatever it reads can be written back out.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/measure/wav_mono.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file in memory, opened by path like a file the user picked.
  static const int fd = ::memfd_create("wav", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const auto wav = app::readWavMono(path);
  if (!wav) return 0;
  if (wav->samples.size() > app::kMaxWavSamples) std::abort();
  const auto out = app::encodeWav24Mono(wav->samples, wav->rate);
  if (!out) std::abort();
  const std::size_t bytes = 3 * wav->samples.size();
  if (out->size() != 44 + bytes + bytes % 2) std::abort();
  return 0;
}
