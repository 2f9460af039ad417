// The stream directory: every stream announced on the SAP group by any
// computer of the network (this one included), kept while it is announced
// and for 60 s after. The page lists it, receivers look streams up by name
// and senders ask whether their own announcement comes back.
//
// The table is bounded (512 entries, at most 64 from one address): a flood
// of announcements cannot grow memory. When it is full, the entry heard
// least recently gives way to a new announcement, unless a channel plays it
// (a receiver holds it) or it is the newest entry of a name a channel asked
// for within the last 10 s (a channel waiting for its stream asks at every
// start attempt): so a new stream is always listed, however many addresses
// flood the table with one entry each, a stream being played is never
// pushed out, and the stream a channel waits for stays once heard. The
// address that first announced a stream owns its entry while it keeps
// announcing: the same stream announced from elsewhere is ignored, and a
// deletion is honoured only from the owner, so another host can neither
// take over nor withdraw someone else's stream. A stream is "this
// computer's" when its announcement came from one of this host's addresses.
//
// A name may be announced by several addresses. byName answers the one
// heard most recently, unless the caller says what it plays: the
// announcement (the address it came from and its stream key, which holds
// the origin line and the destination) stays the answer while it is still
// announced, then another of the same address (its sender restarted under
// a new session); a channel that knows only where it plays (a preset)
// prefers that destination in its format. So a channel receiving by name is
// not drawn to whoever announces the name next, on another destination or
// on the same one.
//
// Thread contract: every method may be called from any control task; the
// listener runs on a thread of its own made by ensureStarted (sockets it
// opens live in the network namespace of the thread that started it). The
// directory lock is taken after the engine lock, never while waiting for a
// socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/netaudio/netaudio_proto.h"
#include "engine/netaudio/netaudio_socket.h"

namespace engine {

struct Engine;

inline constexpr std::size_t kMaxDirectoryEntries = 512;
inline constexpr std::size_t kMaxEntriesPerSource = 64;
inline constexpr std::chrono::seconds kStreamLife{60};
// Announcements come every 5 s: a stream heard within 10 s is still
// announced.
inline constexpr std::chrono::seconds kStillAnnounced{10};
// A name asked for this recently keeps its newest entry in a full table.
inline constexpr std::chrono::seconds kAskedFor{10};
inline constexpr std::size_t kSapReadBuffer = 4096;

// What a channel plays, as far as it knows: the announcement (the address it
// came from and its stream key: NetStream::from, NetStream::key), where the
// stream is sent ("address:port") and its format; empty or 0 where not known.
struct playedStream {
  std::string from;
  std::string key;
  std::string dest;
  int rate = 0;
  int chans = 0;
  int bits = 0;
};

class netDirectory {
 public:
  explicit netDirectory(base::Clock& clock = base::systemClock());
  ~netDirectory();  // stops the listener
  netDirectory(const netDirectory&) = delete;
  netDirectory& operator=(const netDirectory&) = delete;

  // Starts the listener unless it runs.
  void ensureStarted();
  // Stops the listener (waits for its thread, which ends at once) and
  // forgets every entry.
  void stop();
  bool started() const;

  // One datagram from the SAP group, from `from`: the listener's step,
  // open to tests and fuzzing. Ignored while stopped.
  void accept(std::span<const std::uint8_t> datagram, Endpoint from);
  // Removes entries not seen for more than 60 s.
  void expire();
  // A direct stream a sender peer answered with (netaudio_peers.h). An entry
  // of the same stream heard on the SAP group within the last 10 s is kept
  // instead. Ignored while stopped.
  void addPeer(NetStream s);
  // Removes the entries learned from peers whose answering address is not
  // in `hosts`.
  void dropPeersNotIn(const std::set<std::string>& hosts);
  // Copies of the live entries sorted by name; `manual` = learned from a peer.
  std::vector<NetStream> list() const;
  // The most recently seen live entry with exactly this name, unless one
  // still announced matches `playing` better: the announcement it names,
  // else one from the same address, else one to the same destination in the
  // same format, else one to the same destination (the most recent of
  // those). Marks the name as asked for (kAskedFor).
  std::optional<NetStream> byName(std::string_view name, const playedStream& playing = {});

  // While a hold lives, the entry with its key does not give way to a new
  // announcement (it may still expire or be deleted by its owner). Made and
  // ended on control tasks; the directory outlives its holds.
  class hold {
   public:
    hold() = default;
    ~hold() { release(); }
    hold(hold&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)), key_(std::move(o.key_)) {}
    hold& operator=(hold&& o) noexcept;
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

   private:
    friend class netDirectory;
    hold(netDirectory* d, std::string key) : dir_(d), key_(std::move(key)) {}
    void release() noexcept;
    netDirectory* dir_ = nullptr;
    std::string key_;
  };
  hold holdEntry(std::string key);
  // Whether a stream of that name from one of this host's addresses was
  // heard after `since`; true when the directory does not run.
  bool seenOwn(std::string_view name, base::Clock::time_point since) const;
  std::size_t size() const;

 private:
  struct entry {
    NetStream s;
    in_addr from{};  // source of the datagram that announced it
  };
  using table = std::map<std::string, entry>;
  void loop(std::stop_token st);
  // Opens the listening socket, or nothing when stopped first.
  std::optional<UdpSocket> openListener(std::stop_token st);
  void expireLocked(base::Clock::time_point now);
  // Whether a new entry announced from `source` fits, making room when the
  // table is full and one may give way to it.
  bool roomFor(in_addr source, base::Clock::time_point now);
  // Room in a full table (one giving way); false when every entry is held.
  bool makeRoom(base::Clock::time_point now);
  // Stores (or replaces) and removes entries, keeping held_ in step.
  void put(std::string key, entry e);
  table::iterator drop(table::iterator it);
  void unhold(in_addr source);
  std::size_t heldBy(in_addr source) const;
  template <class Pred>
  void dropIf(Pred pred);
  std::vector<NetStream> listLocked() const;

  base::Clock& clock_;
  mutable std::mutex mu_;
  table streams_;                         // mu_
  std::map<std::uint32_t, std::size_t> held_;  // mu_: entries by announcing address
  std::map<std::string, int> playing_;     // mu_: holds by stream key (entries channels play)
  std::map<std::string, base::Clock::time_point, std::less<>> asked_;  // mu_: names by last asked
  // mu_: every entry was heard at this time or later (entries are only ever
  // heard again or added), so expiry has nothing to find until then plus a
  // stream's life.
  base::Clock::time_point heardSince_{};
  bool started_ = false;                  // mu_
  int connFd_ = -1;                       // mu_: the listener's socket, to wake it
  std::set<std::string> local_;           // mu_
  base::Clock::time_point localAt_{};     // mu_
  std::jthread listener_;                 // mu_ (moved out to be joined)
  std::jthread prober_;                   // mu_: the peer prober (likewise)
};

// The one directory of the process.
netDirectory& netDir();

// The engine's list for the page: empty while network audio is off;
// otherwise the directory is started if needed and listed.
std::vector<NetStream> NetStreams(Engine& e);

}  // namespace engine
