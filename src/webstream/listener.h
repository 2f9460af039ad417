// One listener of a published bus: where the pump hands each live frame or
// radio chunk. Implementations wrap a connection's bounded send queue.
//
// Thread contract: send, open and close may be called from any thread and
// never wait; the pump calls send under its bus's lock.
#pragma once

#include <string>

namespace webstream {

class listener {
 public:
  virtual ~listener() = default;
  // Queues the bytes; false (bytes dropped) when the queue is full or the
  // connection is gone. A full queue misses this piece; the listener stays.
  virtual bool send(std::string bytes) = 0;
  virtual bool open() const = 0;
  // Ends the connection after what is queued (the bus was withdrawn).
  virtual void close() = 0;
};

}  // namespace webstream
