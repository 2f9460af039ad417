/*
 * Keeps the list of cable modules this program loaded, under one lock, and settles their fate at
 * exit. keep forgets them and deletes the hand-over file. handOver appends them after the file's
 * earlier entries and makes any later unload only forget. unload removes the file's modules and
 * the own ones from the server, in reverse load order.
 */
#include "app/ops/cable_modules.h"

#include <nlohmann/json.hpp>

#include "app/settings/json_file.h"
#include "base/atomic_file.h"
#include "engine/server_modules.h"

namespace app {

namespace {

// The hand-over file's modules; entries that do not read are left out.
std::vector<CableModule> handedOver(const std::filesystem::path& file) {
  std::vector<CableModule> out;
  const auto j = readJsonFile<nlohmann::json>(file);
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) {
    if (!e.is_object()) continue;
    const auto index = e.find("index"), name = e.find("module"), args = e.find("args");
    // The index must be unsigned and fit 32 bits, since it is read back as uint32; an entry with
    // -1 or 2^32 is skipped.
    if (index == e.end() || !index->is_number_unsigned() || index->get<std::uint64_t>() > UINT32_MAX) continue;
    if (name == e.end() || !name->is_string() || args == e.end() || !args->is_string()) continue;
    out.push_back({index->get<std::uint32_t>(), name->get<std::string>(), args->get<std::string>()});
  }
  return out;
}

}  // namespace

void CableModules::add(CableModule m) {
  std::lock_guard lk(mu_);
  modules_.push_back(std::move(m));
}

void CableModules::keep(const std::filesystem::path& handOverFile) {
  std::lock_guard lk(mu_);
  modules_.clear();
  std::error_code ec;
  std::filesystem::remove(handOverFile, ec);
}

void CableModules::handOver(const std::filesystem::path& handOverFile) {
  std::lock_guard lk(mu_);
  handedOver_ = true;
  // With nothing of its own loaded, the file stays as it is, yet handedOver_ is set, so unload
  // only forgets.
  if (modules_.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  // Earlier hand-overs are read back first and kept ahead, so the file stays in load order across
  // several updates.
  for (const auto& m : handedOver(handOverFile)) list.push_back({{"index", m.index}, {"module", m.name}, {"args", m.args}});
  for (const auto& m : modules_) list.push_back({{"index", m.index}, {"module", m.name}, {"args", m.args}});
  // Should the file not be written, the cable stays all the same: the new
  // program uses it.
  (void)base::writeFileAtomic(handOverFile.string(), list.dump() + "\n", 0644);
  modules_.clear();
}

void CableModules::unload(engine::Context* ac, const std::filesystem::path& handOverFile) {
  std::lock_guard lk(mu_);
  if (handedOver_ || !ac) {
    modules_.clear();
    return;
  }
  // The handed-over modules were loaded before any of this program's own.
  std::vector<CableModule> all = handedOver(handOverFile);
  const std::size_t handed = all.size();
  all.insert(all.end(), modules_.begin(), modules_.end());
  // Walks from the last entry down: own modules newest first, then the handed-over ones.
  for (std::size_t i = all.size(); i-- > 0;) {
    const CableModule& m = all[i];
    if (i < handed) {
      // A missing module or any mismatch in name or args leaves that index alone.
      const auto now = engine::serverModule(*ac, m.index);
      if (!now || now->name != m.name || now->args != m.args) continue;
    }
    (void)engine::unloadServerModule(*ac, m.index);
  }
  modules_.clear();
  std::error_code ec;
  std::filesystem::remove(handOverFile, ec);
}

}  // namespace app
