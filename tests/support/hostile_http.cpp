/*
 * Runs hostile traffic against a real HTTP server and checks that the server keeps answering. The
 * traffic is a table of malformed requests, a slowloris from loopback hosts, and crowd attacks
 * from many addresses on side B of a NetnsPair. Each crowd attack gets its own block of side B
 * addresses, placed after the blocks of the attacks before it in kCrowdAttacks, and bystanders
 * take addresses past all of those blocks. runCrowdAttack starts an attack and a plain client
 * together and tallies both. expectCrowdsLeaveOthersServed runs the table's attacks in order and
 * needs 99 % of the plain requests answered.
 */
#include "support/hostile_http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <thread>

#include "support/raw_http.h"

namespace testsupport {

// Each case gets a fresh connection, and a separate plain GET follows it. A case that leaves the
// server hung or dead therefore fails on the second check as well as its own.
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

// Five hosts with 64 connections each make 320 held connections. Each one sent a request line cut
// off inside a header name, and `held` keeps all of them open to the end of the function.
void expectSlowlorisLeavesOthersServed(int port, const std::string& target) {
  std::vector<std::unique_ptr<RawHttp>> held;
  for (int host = 2; host <= 6; ++host) {
    for (int i = 0; i < 64; ++i) {
      held.push_back(std::make_unique<RawHttp>(port, "127.0.0." + std::to_string(host)));
      held.back()->send("GET " + target + " HTTP/1.1\r\nHo");
    }
  }
  // Runs while every held connection is still open; they close only when `held` is destroyed after
  // this line.
  EXPECT_EQ(rawGet(port, target, "127.0.0.9"), 200);
}

}  // namespace testsupport

namespace testsupport {

namespace {

// Keeps the last four decimal digits, zero-padded: 12345 gives "2345" and 7 gives "0007", so the
// guesses wrap after 10000.
std::string fourDigits(std::uint64_t n) {
  char k[8];
  std::snprintf(k, sizeof k, "%04u", static_cast<unsigned>(n % 10000));
  return k;
}

std::string guess(std::uint64_t n) { return "/?k=" + fourDigits(n); }

// Each entry's address count sets where the next entry's block starts in crowdFrom and bystander.
// Resizing or reordering an entry moves the addresses of every later attack and of every
// bystander.
const CrowdAttack kCrowdAttacks[] = {
    {"unfinished request heads from 50 addresses", 50, false,
     [](LanCrowd& c, const std::vector<std::string>& from) { c.holdUnfinishedRequests(from, 16); }},
    {"access codes guessed from 254 addresses, 5 a second each", 254, true,
     [](LanCrowd& c, const std::vector<std::string>& from) { c.request(from, 5, guess, guessAnswer); }},
    {"access codes guessed from 254 addresses, one every 6 s each", 254, true,
     [](LanCrowd& c, const std::vector<std::string>& from) { c.request(from, 1.0 / 6, guess, guessAnswer); }},
    {"access codes guessed from 21 addresses in turn, 42 at once, then one every 3 s", 21, true,
     [](LanCrowd& c, const std::vector<std::string>& from) {
       c.requestInTurn(from, 1.0 / 3, guess, guessAnswer, std::chrono::seconds(3), 42);
     }},
    {"access codes guessed from 512 addresses, one each, 80 a second", 512, true,
     [](LanCrowd& c, const std::vector<std::string>& from) { c.requestInTurn(from, 80, guess, guessAnswer); }},
};

}  // namespace

std::span<const CrowdAttack> crowdAttacks() { return kCrowdAttacks; }

// Sums the address counts of the entries before `attack` to get its offset. For the third entry
// that is 50 + 254 = 304, so it asks for 558 hosts and keeps the last 254. An attack outside the
// table gets offset 0, and the result is empty when the hosts can't be had.
std::vector<std::string> crowdFrom(NetnsPair& ns, const CrowdAttack& attack) {
  int first = 0;
  for (const auto& a : kCrowdAttacks) {
    if (&a == &attack) break;
    first += a.addresses;
  }
  if (&attack < std::begin(kCrowdAttacks) || &attack >= std::end(kCrowdAttacks)) first = 0;
  auto all = ns.hosts(NetnsPair::B, first + attack.addresses);
  if (all.empty()) return {};
  return {all.begin() + first, all.end()};
}

// With the table's 1091 addresses, n = 0 asks for 1092 hosts and takes the last one.
std::string bystander(NetnsPair& ns, int n) {
  int used = 0;
  for (const auto& a : kCrowdAttacks) used += a.addresses;
  const auto all = ns.hosts(NetnsPair::B, used + n + 1);
  return all.empty() ? "" : all.back();
}

// A 200 counts as admitted only when its head carries the access cookie or an audio stream. A
// status of 0 is taken to mean no answer arrived.
std::string guessAnswer(int status, const std::string& head) {
  if (status == 200) {
    const bool in = head.find("Set-Cookie: sovk=") != std::string::npos ||
                    head.find("Content-Type: audio/mpeg") != std::string::npos;
    return in ? "admitted" : "wrong";
  }
  if (status == 429) return "waits";
  return status == 0 ? "no answer" : "other";
}

std::uint64_t CrowdOutcome::count(const std::map<std::string, LanCrowd::Count>& tally, const std::string& label) {
  std::uint64_t n = 0;
  for (const auto& [l, c] : tally)
    if (label.empty() || l == label) n += c.n;
  return n;
}

// Returns the time of the first admitted answer, measured from just before the request was sent,
// and checks the tally every 10 ms until `limit` runs out.
std::optional<std::chrono::duration<double>> timeToAdmit(NetnsPair& ns, int port, const std::string& from,
                                                         const std::string& target, const std::string& headers,
                                                         std::chrono::steady_clock::duration limit) {
  LanCrowd asking(ns, NetnsPair::B, NetnsPair::addr(NetnsPair::A), port);
  const auto t0 = LanCrowd::Clock::now();
  asking.askAsAPage(from, target, guessAnswer, headers);
  while (LanCrowd::Clock::now() - t0 < limit) {
    const auto tally = asking.tally();
    if (const auto in = tally.find("admitted"); in != tally.end()) return in->second.first - t0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Returns 0, not a division by zero, when the plain client got no answers of any label.
double CrowdOutcome::answeredShare() const {
  const auto all = count(plain);
  return all == 0 ? 0 : static_cast<double>(count(plain, "answered")) / static_cast<double>(all);
}

CrowdOutcome runCrowdAttack(NetnsPair& ns, int port, const CrowdAttack& attack, const CrowdRun& run) {
  const std::string server = NetnsPair::addr(NetnsPair::A);
  const auto from = crowdFrom(ns, attack);
  EXPECT_EQ(from.size(), static_cast<std::size_t>(attack.addresses)) << "adding the crowd's addresses failed";
  // The kernel keeps 1024 neighbours over all namespaces at most: the
  // server's side forgets those of the attacks before this one.
  EXPECT_TRUE(ns.ip(NetnsPair::A, "neigh flush all"));
  // Two separate crowds keep the plain client's tally apart from the attackers' tally.
  LanCrowd attackers(ns, NetnsPair::B, server, port);
  LanCrowd plain(ns, NetnsPair::B, server, port);
  const auto t0 = LanCrowd::Clock::now();
  attack.start(attackers, from);
  // Enough requests that a share of 99 % can be told from all of them: a
  // hundred and more over the shortest run.
  plain.request({NetnsPair::addr(NetnsPair::B)}, 40, [&](std::uint64_t) { return run.target; }, run.plainLabel);
  // `during` runs one second in. The final sleep is measured from t0, so time spent in the hook
  // comes out of the rest of the run rather than extending it.
  std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
  if (run.during) run.during(attack, attackers);
  std::this_thread::sleep_until(t0 + std::chrono::duration_cast<LanCrowd::Clock::duration>(run.seconds));
  CrowdOutcome out;
  out.start = t0;
  out.elapsed = LanCrowd::Clock::now() - t0;
  out.plain = plain.tally();
  out.attackers = attackers.tally();
  return out;
}

std::vector<CrowdOutcome> expectCrowdsLeaveOthersServed(NetnsPair& ns, int port, const CrowdRun& run) {
  std::vector<CrowdOutcome> outcomes;
  for (const auto& attack : crowdAttacks()) {
    SCOPED_TRACE(attack.what);
    // The outcome is held by reference into `outcomes` and is used up before the next emplace_back
    // can move it.
    const auto& out = outcomes.emplace_back(runCrowdAttack(ns, port, attack, run));
    std::string tally;
    for (const auto& [label, c] : out.plain) {
      tally += " " + label + " " + std::to_string(c.n) + " (longest " +
               std::to_string(std::chrono::duration<double>(c.longest).count()) + " s)";
    }
    EXPECT_GE(out.answeredShare(), 0.99) << "the plain client's requests:" << tally;
  }
  return outcomes;
}

}  // namespace testsupport
