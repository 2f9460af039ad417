/*
 * Drives many concurrent HTTP/1.1 client connections from one io_context, run on a single thread
 * that has entered one side of a NetnsPair. Because every coroutine is spawned onto that
 * io_context, all connection work runs on that thread. Core holds the shared state: the server
 * endpoint, the Host header, a per-label tally guarded by a mutex, and an atomic count of reopened
 * held connections. The public methods only co_spawn coroutines (holdUnfinished, paced through
 * requestOnce and fetch, asAPage). Results reach the tally through count, and tally() copies it
 * under the mutex.
 */
#include "support/lan_crowd.h"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace testsupport {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;
using net::awaitable;

namespace {

// Completion token that stores a failure in ec instead of throwing, so each coroutine checks ec
// and carries on.
auto onError(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

// Hundreds of connections on both ends in one process.
void allowManyFiles() {
  rlimit r{};
  // Raises the soft limit of open descriptors to the hard limit, and only when it is lower; a
  // failing call is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

struct LanCrowd::Core {
  net::io_context io;
  tcp::endpoint server;
  std::string host;  // the Host header
  mutable std::mutex mu;
  // Keyed by whatever the caller's Label returns, e.g. "answered" and "refused".
  std::map<std::string, Count> tally;  // guarded by mu
  // Atomic because test threads read it without taking mu.
  std::atomic<std::uint64_t> reopened{0};
  std::jthread thread;

  // Binding to `from` with port 0 lets the kernel pick the port while fixing the source address,
  // which is how one process appears as many hosts. Each step is skipped once ec is set.
  awaitable<bool> connect(tcp::socket& s, const std::string& from) {
    error_code ec;
    s.open(tcp::v4(), ec);
    if (!ec) s.bind({net::ip::make_address_v4(from), 0}, ec);
    if (!ec) co_await s.async_connect(server, onError(ec));
    co_return !ec;
  }

  awaitable<void> pause(std::chrono::milliseconds d) {
    net::steady_timer t(io, d);
    error_code ec;
    co_await t.async_wait(onError(ec));
  }

  awaitable<void> holdUnfinished(std::string from) {
    // The head stops inside a header name, so the server never sees a complete request.
    const std::string head = "GET / HTTP/1.1\r\nHo";
    for (;;) {
      tcp::socket s(io);
      if (!co_await connect(s, from)) {
        co_await pause(std::chrono::milliseconds(10));  // no server: no busy loop
        continue;
      }
      error_code ec;
      co_await net::async_write(s, net::buffer(head), onError(ec));
      char sink[512];
      while (!ec) co_await s.async_read_some(net::buffer(sink), onError(ec));
      ++reopened;
    }
  }

  struct Answer {
    int status = 0;  // 0: none within the wait, or the connection ended first
    std::string head;
  };

  awaitable<Answer> fetch(const std::string& from, const std::string& target, const std::string& headers,
                          std::chrono::milliseconds wait) {
    // Shared because the deadline handler still runs after cancel, with operation_aborted,
    // possibly after this frame is gone.
    auto s = std::make_shared<tcp::socket>(io);
    net::steady_timer deadline(io, wait);
    // Closing the socket makes the pending connect, write or read fail, which leaves status at 0.
    deadline.async_wait([s](error_code ec) {
      if (!ec) s->close(ec);
    });
    Answer a;
    if (co_await connect(*s, from)) {
      error_code ec;
      const std::string req =
          "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Connection: close\r\n\r\n";
      co_await net::async_write(*s, net::buffer(req), onError(ec));
      if (!ec) co_await net::async_read_until(*s, net::dynamic_buffer(a.head), "\r\n\r\n", onError(ec));
      // "HTTP/1.1 503 ..." gives substr(9, 3) = "503" and status 503; the size check makes sure
      // all three digits are present.
      if (!ec && a.head.starts_with("HTTP/1.1 ") && a.head.size() >= 12) a.status = std::stoi(a.head.substr(9, 3));
    }
    deadline.cancel();
    co_return a;
  }

  void count(const std::string& label, Clock::duration took) {
    std::lock_guard l(mu);
    Count& c = tally[label];
    // n++ == 0 holds only for the first answer under a label, which fixes `first`.
    if (c.n++ == 0) c.first = Clock::now();
    c.longest = std::max(c.longest, took);
  }

  // Parameters are taken by value because the coroutine frame outlives the caller's arguments.
  awaitable<void> requestOnce(std::string from, std::string target, Label label, std::chrono::milliseconds wait) {
    const auto t0 = Clock::now();
    const Answer a = co_await fetch(from, target, "", wait);
    count(label(a.status, a.head), Clock::now() - t0);
  }

  // The n-th request of the crowd from `source(n)`: the first `burst` at
  // `start`, then one each period.
  awaitable<void> paced(std::function<std::string(std::uint64_t)> source, Clock::time_point start,
                        Clock::duration period, std::shared_ptr<std::atomic<std::uint64_t>> counter,
                        std::function<std::string(std::uint64_t)> target, Label label, std::chrono::milliseconds wait,
                        std::uint64_t burst = 0) {
    net::steady_timer t(io);
    auto next = start;
    // With burst 3 and period 100 ms, requests 0, 1 and 2 start at `start` and request 3 at start
    // + 100 ms. With burst 0, n + 1 >= 0 always holds, so request 0 is at `start` and request 1
    // one period later.
    for (std::uint64_t n = 0;; ++n) {
      t.expires_at(next);
      error_code ec;
      co_await t.async_wait(onError(ec));
      // counter is shared by every paced coroutine of one call, so target indices count across all
      // addresses rather than per address.
      net::co_spawn(io, requestOnce(source(n), target((*counter)++), label, wait), net::detached);
      if (n + 1 >= burst) next += period;
    }
  }

  awaitable<void> asAPage(std::string from, std::string target, Label label, std::string headers) {
    for (;;) {
      const auto t0 = Clock::now();
      const Answer a = co_await fetch(from, target, headers, std::chrono::seconds(3));
      count(label(a.status, a.head), Clock::now() - t0);
      // The searched text is 15 characters long, so the offset lands on the number: "Retry-After:
      // 2" pauses 2 s and asks again. The header name must match in exact case.
      const auto at = a.head.find("\r\nRetry-After: ");
      if (at == std::string::npos) co_return;
      co_await pause(std::chrono::seconds(std::atoi(a.head.c_str() + at + 15)));
    }
  }
};

LanCrowd::LanCrowd(const NetnsPair& ns, NetnsPair::Side side, std::string server, int port)
    : core_(std::make_shared<Core>()) {
  allowManyFiles();
  core_->server = {net::ip::make_address_v4(server), static_cast<std::uint16_t>(port)};
  core_->host = server + ":" + std::to_string(port);
  // The raw Core pointer stays valid because the destructor joins this thread before core_ is
  // released; ns is held by reference.
  core_->thread = std::jthread([c = core_.get(), &ns, side](std::stop_token) {
    // Every socket is opened on this thread, so all of them live in `side`.
    NetnsPair::Enter in(ns, side);
    // If the namespace cannot be entered, io never runs, so every spawned coroutine stays queued
    // and the tally stays empty.
    if (!in.ok()) return;
    // Keeps run() from returning while nothing has been spawned yet.
    auto guard = net::make_work_guard(c->io);
    c->io.run();
  });
}

LanCrowd::~LanCrowd() {
  // stop makes run() return; join then ensures no coroutine touches Core during destruction.
  core_->io.stop();
  core_->thread.join();
}

void LanCrowd::holdUnfinishedRequests(const std::vector<std::string>& from, int perAddress) {
  for (const auto& a : from)
    for (int i = 0; i < perAddress; ++i) net::co_spawn(core_->io, core_->holdUnfinished(a), net::detached);
}

void LanCrowd::request(const std::vector<std::string>& from, double perSecond,
                       std::function<std::string(std::uint64_t)> target, Label label, std::chrono::milliseconds wait) {
  // perSecond 20 gives a period of 0.05 s, i.e. 50 ms.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond));
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto t0 = Clock::now();
  // Spreads the start times across one period: with 4 addresses and 100 ms, they start at t0, +25,
  // +50 and +75 ms.
  for (std::size_t i = 0; i < from.size(); ++i) {
    net::co_spawn(core_->io,
                  core_->paced([a = from[i]](std::uint64_t) { return a; },
                               t0 + period * static_cast<long>(i) / static_cast<long>(from.size()), period, counter,
                               target, label, wait),
                  net::detached);
  }
}

void LanCrowd::requestInTurn(const std::vector<std::string>& from, double perSecond,
                             std::function<std::string(std::uint64_t)> target, Label label,
                             std::chrono::milliseconds wait, std::uint64_t burst) {
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / perSecond));
  // from is copied into the lambda, and n % size cycles through it: with 3 addresses, request 3
  // comes from the first again.
  net::co_spawn(core_->io,
                core_->paced([from](std::uint64_t n) { return from[n % from.size()]; }, Clock::now(), period,
                             std::make_shared<std::atomic<std::uint64_t>>(0), std::move(target), std::move(label), wait,
                             burst),
                net::detached);
}

void LanCrowd::askAsAPage(const std::string& from, std::string target, Label label, std::string headers) {
  net::co_spawn(core_->io, core_->asAPage(from, std::move(target), std::move(label), std::move(headers)), net::detached);
}

std::map<std::string, LanCrowd::Count> LanCrowd::tally() const {
  std::lock_guard l(core_->mu);
  // Returns a copy, so the caller reads it without holding the lock.
  return core_->tally;
}

std::uint64_t LanCrowd::reopened() const { return core_->reopened; }

LanCrowd::Label answeredWhen(int ok) {
  // Status 0, meaning no answer, is also counted as "refused".
  return [ok](int status, const std::string&) { return status == ok ? "answered" : "refused"; };
}

}  // namespace testsupport
