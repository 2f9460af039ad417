// The page's update operations.
#include "app/app.h"
#include "app/endpoints.h"
#include "app/update_check.h"
#include "base/version.h"

namespace app {

nlohmann::json App::CheckForUpdate() {
  auto u = checkForUpdate(loadEndpoints(), base::kProgramVersion);
  return u ? nlohmann::json(*u) : nlohmann::json();
}

}  // namespace app
