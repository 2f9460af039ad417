/*
 * Chooses the tray menu's language from a fixed table of menu texts keyed by language code, and
 * stores the choice in "lang.txt" in the config directory. Loading falls back to "en" for a
 * missing, unreadable, blank or unknown file; saving writes only codes the table knows.
 */
#include "app/desktop/tray_texts.h"

#include <array>
#include <fstream>
#include <utility>

#include "app/settings/config_dir.h"
#include "base/atomic_file.h"

namespace app {

namespace {

// Each entry pairs a code with its three menu labels; lookup is a linear scan taking the first
// match.
constexpr std::array<std::pair<std::string_view, TrayText>, 16> kTexts{{
    {"en", {"Open Mixer", "Mini Mixer", "Quit Sorvane X"}},
    {"de", {"Mixer öffnen", "Mini-Mixer", "Sorvane X beenden"}},
    {"es", {"Abrir mezclador", "Mini mezclador", "Salir de Sorvane X"}},
    {"fr", {"Ouvrir le mixeur", "Mini mixeur", "Quitter Sorvane X"}},
    {"it", {"Apri mixer", "Mini mixer", "Esci da Sorvane X"}},
    {"pt", {"Abrir mixer", "Mini mixer", "Sair do Sorvane X"}},
    {"ja", {"ミキサーを開く", "ミニミキサー", "Sorvane X を終了"}},
    {"ko", {"믹서 열기", "미니 믹서", "Sorvane X 종료"}},
    {"zh", {"打开调音台", "迷你调音台", "退出 Sorvane X"}},
    {"fi", {"Avaa mikseri", "Minimikseri", "Lopeta Sorvane X"}},
    {"sv", {"Öppna mixern", "Minimixer", "Avsluta Sorvane X"}},
    {"pl", {"Otwórz mikser", "Minimikser", "Zakończ Sorvane X"}},
    {"cs", {"Otevřít mixér", "Minimixér", "Ukončit Sorvane X"}},
    {"da", {"Åbn mixer", "Minimixer", "Afslut Sorvane X"}},
    {"nl", {"Mixer openen", "Minimixer", "Sorvane X afsluiten"}},
    {"ro", {"Deschide mixerul", "Mini mixer", "Închide Sorvane X"}},
}};

// Far more than any code; the file is never read past this.
constexpr std::size_t kMaxRead = 64;

}  // namespace

const TrayText* trayTexts(std::string_view code) {
  // The answer points into the static table, so it stays valid for the program's lifetime.
  for (const auto& [c, t] : kTexts)
    if (c == code) return &t;
  return nullptr;
}

std::filesystem::path trayLangFile() {
  const auto dir = configDir();
  // An empty config directory yields an empty path, which loading answers with "en" and saving
  // ignores.
  return dir.empty() ? std::filesystem::path() : dir / "lang.txt";
}

std::string loadTrayLang(const std::filesystem::path& file) {
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return "en";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "en";
  // At most kMaxRead bytes are read; gcount then shrinks the buffer to what actually arrived.
  std::string s(kMaxRead, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<std::size_t>(in.gcount()));
  const auto ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "en";
  // Trims ASCII whitespace at both ends, so "de\n" becomes "de".
  s = s.substr(a, s.find_last_not_of(ws) - a + 1);
  return trayTexts(s) ? s : "en";
}

void saveTrayLang(std::string_view code, const std::filesystem::path& file) {
  // Writes atomically with mode 0644; a failed write is ignored.
  if (!trayTexts(code) || file.empty()) return;
  (void)base::writeFileAtomic(file.string(), code, 0644);
}

}  // namespace app
