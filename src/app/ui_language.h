// The interface language the page last chose, kept in "lang.txt" of the
// configuration folder for what is drawn outside the page (the tray menu,
// the quit question).
//
// Thread contract: any control thread; blocks on disk I/O.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// One of the sixteen page languages ("en", "de", … "ro").
bool knownLanguage(std::string_view code);

std::filesystem::path trayLangFile();

// The stored code, trimmed; "en" when none is stored or it is unknown.
std::string loadTrayLang();

// Stores a known code (no line end, mode 0644); an unknown code is ignored,
// and so is a failure to write.
void saveTrayLang(std::string_view code);

}  // namespace app
