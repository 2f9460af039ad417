/*
 * Runs a numpy snippet in a python3 child process and returns its result. Each input is written as
 * raw float32 into a fresh temporary directory, a script preamble loads them into inputs and
 * params, the snippet follows, and a closing line saves out as float64 to be read back. The
 * directory is removed whether or not the script succeeded, and only then is a failure thrown.
 */
#include "numpy_ref.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dsp/band_freqs.h"
#include "reference_tools.h"

namespace dsp::testref {

std::vector<double> numpy(const std::string& snippet, const std::vector<std::span<const float>>& inputs,
                          const std::vector<double>& params) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the XXXXXX in place, so each call gets its own directory.
  std::string tmpl = (fs::temp_directory_path() / "sorv-numpy-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = tmpl;

  std::string script = "import numpy as np\ninputs = []\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path p = dir / ("in" + std::to_string(i) + ".f32");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python reads it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(inputs[i].data()), std::streamsize(inputs[i].size_bytes()));
    script += "inputs.append(np.fromfile('" + p.string() + "', dtype=np.float32))\n";
  }
  script += "params = [";
  for (double v : params) script += num(v) + ",";
  script += "]\n" + snippet + "\nnp.asarray(out, dtype=np.float64).tofile('" + (dir / "out.f64").string() + "')\n";
  std::ofstream(dir / "ref.py") << script;

  const std::string cmd = "/usr/bin/python3 " + (dir / "ref.py").string();
  const int rc = std::system(cmd.c_str());
  std::vector<double> out;
  if (rc == 0) {
    std::ifstream in(dir / "out.f64", std::ios::binary | std::ios::ate);
    // The file was opened at its end, so tellg gives its size; dividing by sizeof(double) gives
    // the count of values.
    out.resize(static_cast<std::size_t>(in.tellg()) / sizeof(double));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(double)));
  }
  fs::remove_all(dir);
  if (rc != 0) throw std::runtime_error("numpy reference failed: " + cmd);
  return out;
}

std::vector<double> rtaBands(std::span<const float> l, std::span<const float> r, double fs) {
  std::vector<float> freqs(kBandFreqs31.begin(), kBandFreqs31.end());
  // Mixes l and r in float32, keeps the newest 4096 frames and sums the windowed power spectrum
  // from c·2^(-1/6) to c·2^(1/6) for each centre, always over at least one bin and never bin 0;
  // levels clamp to -90..0 dB.
  return numpy(R"(
l, r, f = inputs
x = ((l + r) * np.float32(0.5)).astype(np.float32)[-4096:].astype(np.float64)
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(4096) / 4095)
spec = np.abs(np.fft.fft(x * w)) ** 2
res = params[0] * 0.000244140625
out = []
for c in f.astype(np.float64):
    lo = max(int(np.ceil(c * 2 ** (-1 / 6) / res)), 1)
    hi = max(min(int(np.floor(c * 2 ** (1 / 6) / res)), 2047), lo)
    p = spec[lo:hi + 1].sum() / 1024 ** 2
    out.append(-90.0 if p <= 1e-9 else min(max(10 * np.log10(p), -90.0), 0.0))
)",
               {l, r, freqs}, {fs});
}

}  // namespace dsp::testref
