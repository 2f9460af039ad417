#include "numpy_ref.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "reference_tools.h"

namespace dsp::testref {

std::vector<double> numpy(const std::string& snippet, const std::vector<std::span<const float>>& inputs,
                          const std::vector<double>& params) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "sorv-numpy-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path dir = tmpl;

  std::string script = "import numpy as np\ninputs = []\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const fs::path p = dir / ("in" + std::to_string(i) + ".f32");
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
    out.resize(static_cast<std::size_t>(in.tellg()) / sizeof(double));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(double)));
  }
  fs::remove_all(dir);
  if (rc != 0) throw std::runtime_error("numpy reference failed: " + cmd);
  return out;
}

}  // namespace dsp::testref
