// A listening link as a QR code image for the page: medium error correction,
// 512 x 512 pixels, PNG as a data URL.
//
// Threads: any control thread (allocates).
#pragma once

#include <string>

namespace app {

// "data:image/png;base64,..."; empty when the text is empty, too long for a
// QR code, or encoding fails.
std::string qrDataURL(const std::string& text);

}  // namespace app
