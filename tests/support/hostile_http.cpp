#include "support/hostile_http.h"

#include <gtest/gtest.h>

#include "support/raw_http.h"

namespace testsupport {

void expectHostileRequestsSurvived(int port, const std::string& target, int bodyStatus) {
  const std::string chunked = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      // The field store of the HTTP library holds at most 64 KiB a field.
      {"trailer field of 65534 bytes", chunked + "0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n", 400},
      // Sent on and on, it grew the read buffer at link speed.
      {"trailer that never ends", chunked + "0\r\nX: " + std::string(4 << 20, 'a'), 400},
      {"chunked body", chunked + "5\r\nhello\r\n0\r\n\r\n", 400},
      {"body with a length", "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
       bodyStatus},
      {"header beyond the limit", "GET " + target + " HTTP/1.1\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttp peer(port);
    peer.send(c.bytes);  // the server may refuse and close before all is sent
    EXPECT_EQ(peer.status(), c.status) << peer.received().substr(0, 200);
    EXPECT_EQ(rawGet(port, target), 200) << "the server no longer answers";
  }
}

void expectSlowlorisLeavesOthersServed(int port, const std::string& target) {
  std::vector<std::unique_ptr<RawHttp>> held;
  for (int host = 2; host <= 6; ++host) {
    for (int i = 0; i < 64; ++i) {
      held.push_back(std::make_unique<RawHttp>(port, "127.0.0." + std::to_string(host)));
      held.back()->send("GET " + target + " HTTP/1.1\r\nHo");
    }
  }
  EXPECT_EQ(rawGet(port, target, "127.0.0.9"), 200);
}

}  // namespace testsupport
