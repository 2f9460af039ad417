/*
 * Builds a de_DE UTF-8 locale with localedef into a folder made by mkdtemp, points LOCPATH at it,
 * and sets both the C locale and the global C++ locale. Any failed step returns early and leaves
 * active_ false. The destructor puts back the C and classic locales and deletes the folder.
 */
#include "german_locale.h"

#include <stdlib.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <locale>

namespace dsp::testref {

GermanLocale::GermanLocale() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "sorv-locale-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the folder it created.
  if (mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return;
  setenv("LOCPATH", dir_.c_str(), 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return;
  std::locale::global(std::locale("de_DE.UTF-8"));
  active_ = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

GermanLocale::~GermanLocale() {
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

}  // namespace dsp::testref
