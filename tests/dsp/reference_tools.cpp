/*
 * Produces reference impulse responses by running sox or ffmpeg as processes. Each call makes a
 * private temporary directory and writes an impulse of raw native-order doubles into it. It then
 * runs the tool from in.raw to out.raw and reads n doubles back. The directory is removed when the
 * call returns or throws. Any failed step throws std::runtime_error.
 */
#include "reference_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dsp::testref {

namespace {

namespace fs = std::filesystem;

// sox clips at full scale; the largest gain under test is +12 dB.
constexpr double kSoxAmplitude = 0.2;

// mkdtemp fills in the XXXXXX of the template in place, which is why it gets the string's writable
// buffer. The destructor removes the directory with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sorv-dsp-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
};

void writeImpulse(const fs::path& p, double amplitude, std::size_t n) {
  std::vector<double> x(n);
  x[0] = amplitude;
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(x.data()), std::streamsize(n * sizeof(double)));
}

std::vector<double> readSamples(const fs::path& p, std::size_t n) {
  std::vector<double> y(n);
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(y.data()), std::streamsize(n * sizeof(double)));
  // Throws if the tool wrote fewer than n doubles.
  if (static_cast<std::size_t>(in.gcount()) != n * sizeof(double))
    throw std::runtime_error("reference output too short: " + p.string());
  return y;
}

void run(const std::string& cmd) {
  // Any non-zero status from the shell throws, with the command in the message.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

}  // namespace

std::string num(double v) {
  char buf[64];
  // std::to_chars gives the shortest text that reads back as the same double and ignores the
  // locale.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::vector<double> soxImpulse(const std::string& effects, double fs, std::size_t n) {
  TempDir dir;
  const auto in = dir.path / "in.raw", out = dir.path / "out.raw";
  writeImpulse(in, kSoxAmplitude, n);
  const std::string raw = "-t raw -e floating-point -b 64 -c 1 -r " + num(fs);
  // The paths are quoted for the shell, but effects is left unquoted so that sox sees each word of
  // the chain as its own argument.
  run("sox -D -V1 " + raw + " '" + in.string() + "' " + raw + " '" + out.string() + "' " +
      effects);
  auto y = readSamples(out, n);
  // Scales the output back up by the amplitude the impulse was scaled down by.
  for (double& v : y) v /= kSoxAmplitude;
  return y;
}

std::vector<double> ffmpegImpulse(const std::string& filters, double fs, std::size_t n) {
  TempDir dir;
  const auto in = dir.path / "in.raw", out = dir.path / "out.raw";
  writeImpulse(in, 1, n);
  run("ffmpeg -nostdin -v error -f f64le -ar " + num(fs) + " -ac 1 -i '" + in.string() +
      "' -af '" + filters + "' -f f64le -y '" + out.string() + "'");
  return readSamples(out, n);
}

}  // namespace dsp::testref
