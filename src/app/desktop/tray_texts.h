// The tray's texts in the sixteen interface languages, and "lang.txt", which
// remembers the interface language for the tray (and the quit question).
//
// Thread contract: any thread. The table is constant; the file is read and
// written whole, last writer wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

struct TrayText {
  std::string_view open;
  std::string_view mini;
  std::string_view quit;
  bool operator==(const TrayText&) const = default;
};

// The texts of a known language code; nullptr for any other code.
const TrayText* trayTexts(std::string_view code);

// The full path of "lang.txt"; empty when the configuration folder is unknown.
std::filesystem::path trayLangFile();

// The stored code (white space trimmed), or "en" when none is stored or the
// stored code is not known.
std::string loadTrayLang(const std::filesystem::path& file = trayLangFile());

// Stores a known code (without a line end, mode 0644); unknown codes and
// write failures are ignored.
void saveTrayLang(std::string_view code, const std::filesystem::path& file = trayLangFile());

}  // namespace app
