/*
 * Keeps the chosen interface language in lang.txt. Reading and writing both accept only the
 * sixteen codes of kLanguages, so any other content reads back as "en".
 */
#include "app/ui_language.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "app/config_dir.h"
#include "base/atomic_file.h"

namespace app {

namespace {

constexpr std::array<std::string_view, 16> kLanguages = {
    "en", "de", "es", "fr", "it", "pt", "ja", "ko", "zh", "fi", "sv", "pl", "cs", "da", "nl", "ro"};

// Strips ASCII blanks at both ends, so a code saved by hand with a line end, "de\n", still reads
// as "de".
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool knownLanguage(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::filesystem::path trayLangFile() { return configFile("lang.txt"); }

std::string loadTrayLang() {
  std::ifstream in(trayLangFile(), std::ios::binary);
  std::string text;
  // A language code is two letters: never read more than a few bytes.
  char buf[16];
  // A missing file leaves text empty and so gives "en". A longer file is judged by its first
  // sixteen bytes only.
  if (in) text.assign(buf, static_cast<std::size_t>(in.read(buf, sizeof buf).gcount()));
  const auto code = trim(text);
  return knownLanguage(code) ? std::string(code) : "en";
}

void saveTrayLang(std::string_view code) {
  if (!knownLanguage(code)) return;
  (void)base::writeFileAtomic(trayLangFile().string(), code, 0644);
}

}  // namespace app
