// Switches the process to a German locale (decimal comma) for one scope, so
// tests can show that text formats do not depend on the locale. The locale
// is compiled with localedef into a temporary folder, so no generated system
// locale is needed.
#pragma once

#include <string>

namespace dsp::testref {

class GermanLocale {
 public:
  GermanLocale();
  ~GermanLocale();
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;

  // True when the C and C++ locales now use a decimal comma.
  bool active() const { return active_; }

 private:
  std::string dir_;
  bool active_ = false;
};

}  // namespace dsp::testref
