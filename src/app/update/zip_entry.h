// Facts about one entry of an open zip archive that the unpackers check
// before writing anything.
//
// Thread contract: pure functions on an archive the caller owns.
#pragma once

#include <sys/stat.h>
#include <zip.h>

namespace app {

// A symbolic link stored by a Unix archiver (its mode bits say so); other
// systems store none.
inline bool zipEntryIsLink(zip_t* z, zip_uint64_t i) {
  zip_uint8_t os = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &os, &attr) != 0 || os != ZIP_OPSYS_UNIX) return false;
  return S_ISLNK(attr >> 16);
}

}  // namespace app
