// The page's one-click installation of the Airwindows Consolidated plug-in.
#include <filesystem>

#include "app/app.h"
#include "app/settings/endpoints.h"
#include "app/update/fx_pack.h"
#include "clap/scan.h"

namespace app {

base::Result<std::string> App::InstallFXPack() {
  const Endpoints ep = loadEndpoints();
  FXPackOptions o;
  o.releaseUrl = ep.fxPackRelease;
  o.http = httpsOptions(ep, 300, 0);
  o.clapFolder = clap::UserFolder();
  std::error_code ec;
  o.tempParent = std::filesystem::temp_directory_path(ec).string();
  if (ec) o.tempParent = "/tmp";
  return installFXPack(o);
}

}  // namespace app
