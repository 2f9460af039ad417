/*
 * Keeps the remembered system output in sysout.json and holds the quit question's texts.
 * loadSysOut takes only string fields from the file, and saveSysOut writes both fields or deletes
 * the file. isSOVOut tells the program's own output names from others. sysOutText and
 * sysOutMessage give one language's texts with the output's name filled in.
 */
#include "app/settings/sys_out.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/settings/config_dir.h"
#include "app/settings/json_file.h"
#include "base/ascii.h"
#include "base/atomic_file.h"

namespace app {

namespace {

// There are sixteen entries, and the first is English, which sysOutText falls back to. Each entry
// holds the title, message, yes and no texts in the order of SysOutText's fields.
constexpr std::array<std::pair<std::string_view, SysOutText>, 16> kTexts{{
    {"en", {"Restore system output?", "Sorvane X switched your system output. Switch it back to “%s”?", "Switch back", "Keep"}},
    {"de", {"Systemausgang zurückstellen?", "Sorvane X hat den Systemausgang umgestellt. Zurück auf „%s“?", "Zurückstellen", "Behalten"}},
    {"es", {"¿Restaurar la salida del sistema?", "Sorvane X cambió la salida del sistema. ¿Volver a «%s»?", "Restaurar", "Mantener"}},
    {"fr", {"Rétablir la sortie système ?", "Sorvane X a changé la sortie système. Revenir à « %s » ?", "Rétablir", "Garder"}},
    {"it", {"Ripristinare l'uscita di sistema?", "Sorvane X ha cambiato l'uscita di sistema. Tornare a «%s»?", "Ripristina", "Mantieni"}},
    {"pt", {"Restaurar a saída do sistema?", "O Sorvane X mudou a saída do sistema. Voltar para «%s»?", "Restaurar", "Manter"}},
    {"ja", {"システム出力を元に戻しますか?", "Sorvane X がシステム出力を切り替えました。「%s」に戻しますか?", "元に戻す", "このまま"}},
    {"ko", {"시스템 출력을 되돌릴까요?", "Sorvane X가 시스템 출력을 바꿨습니다. „%s“(으)로 되돌릴까요?", "되돌리기", "유지"}},
    {"zh", {"恢复系统输出?", "Sorvane X 已切换系统输出。要切换回“%s”吗?", "切换回去", "保持"}},
    {"fi", {"Palautetaanko järjestelmän ulostulo?", "Sorvane X vaihtoi järjestelmän ulostulon. Palautetaanko ”%s”?", "Palauta", "Pidä"}},
    {"sv", {"Återställa systemutgången?", "Sorvane X bytte systemutgång. Byta tillbaka till ”%s”?", "Byt tillbaka", "Behåll"}},
    {"pl", {"Przywrócić wyjście systemowe?", "Sorvane X zmienił wyjście systemowe. Wrócić do „%s”?", "Przywróć", "Zostaw"}},
    {"cs", {"Obnovit systémový výstup?", "Sorvane X přepnul systémový výstup. Vrátit na „%s“?", "Vrátit", "Ponechat"}},
    {"da", {"Gendan systemudgang?", "Sorvane X skiftede systemudgangen. Skift tilbage til “%s”?", "Skift tilbage", "Behold"}},
    {"nl", {"Systeemuitgang herstellen?", "Sorvane X heeft de systeemuitgang omgezet. Terug naar ‘%s’?", "Terugzetten", "Houden"}},
    {"ro", {"Restabiliți ieșirea sistemului?", "Sorvane X a schimbat ieșirea sistemului. Reveniți la „%s”?", "Revino", "Păstrează"}},
}};

}  // namespace

std::filesystem::path sysOutFile() { return configFile("sysout.json"); }

bool isSOVOut(std::string_view name) {
  if (name.empty()) return false;
  // Only the two substring tests are case-insensitive; the exact name below is compared as given.
  const std::string l = base::asciiLower(name);
  return l.find("sorvane") != std::string::npos || l.find("cable input") != std::string::npos ||
         name == "sov_system";
}

SysOut loadSysOut(const std::filesystem::path& file) {
  auto j = readJsonFile<nlohmann::json>(file);
  SysOut s;
  if (!j || !j->is_object()) return s;
  if (auto it = j->find("previous"); it != j->end() && it->is_string()) s.previous = it->get<std::string>();
  if (auto it = j->find("sink"); it != j->end() && it->is_string()) s.sink = it->get<std::string>();
  // A server name without a description counts as nothing remembered, so sink alone is never
  // returned. saveSysOut likewise never writes a file with an empty description.
  if (s.previous.empty()) s.sink.clear();
  return s;
}

void saveSysOut(const SysOut& s, const std::filesystem::path& file) {
  std::error_code ec;
  if (s.previous.empty()) {
    // A missing file is no error; the code left in ec is dropped either way.
    std::filesystem::remove(file, ec);
    return;
  }
  nlohmann::ordered_json j{{"previous", s.previous}, {"sink", s.sink}};
  // The escaping the file always had: <, > and & as \u escapes.
  std::string text;
  // Here each of the three characters can only occur inside a JSON string, and no byte of a
  // multibyte UTF-8 sequence equals them, so the file still parses to the same values.
  for (char c : j.dump()) {
    if (c == '<') text += "\\u003c";
    else if (c == '>') text += "\\u003e";
    else if (c == '&') text += "\\u0026";
    else text += c;
  }
  (void)base::writeFileAtomic(file.string(), text + "\n", 0644);
}

const SysOutText& sysOutText(std::string_view code) {
  for (const auto& [c, t] : kTexts) {
    if (c == code) return t;
  }
  // An unknown or empty code gets English. The reference points into the static table and stays
  // valid.
  return kTexts[0].second;
}

std::string sysOutMessage(const SysOutText& t, const std::string& name) {
  std::string m(t.msg);
  // Only the first "%s" is replaced; with the name "Speakers", "Terug naar ‘%s’?" becomes "Terug
  // naar ‘Speakers’?".
  if (auto at = m.find("%s"); at != std::string::npos) m.replace(at, 2, name);
  return m;
}

}  // namespace app
