// The requests of a hostile peer that every HTTP server of the program must
// survive, as a table run against a real server: each must get its refusal
// (or answer) and leave the server answering `target` with 200.
//
// Thread contract: test threads.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/lan_crowd.h"
#include "support/netns.h"

namespace testsupport {

// `bodyStatus`: the answer to a small POST body with a length (413 where no
// route takes one, 200 where it is read and ignored).
void expectHostileRequestsSurvived(int port, const std::string& target, int bodyStatus);

// Slowloris from five loopback hosts (127.0.0.2-6): each opens 64 connections
// and never finishes a header. A host holding none (127.0.0.9) must still get
// `target` answered with 200 while they are held.
void expectSlowlorisLeavesOthersServed(int port, const std::string& target);

// A crowd of hosts on the LAN: side B of a NetnsPair with many addresses,
// against a server listening on side A.
struct CrowdAttack {
  const char* what;
  int addresses;
  bool guessesCodes;  // sends "/?k=" with codes, answers labelled by guessAnswer
  std::function<void(LanCrowd& attackers, const std::vector<std::string>& from)> start;
};

// What an access-code guess got: "admitted" (the code's cookie, or the
// stream asked for), "wrong" (the code page), "waits" (429), "no answer" or
// "other".
std::string guessAnswer(int status, const std::string& head);

// Someone on side B at `from` asking for `target` (with the header lines
// `headers`) as the waiting page does while the server on side A is
// attacked: how long until guessAnswer calls an answer "admitted" (nullopt:
// not within `limit`).
std::optional<std::chrono::duration<double>> timeToAdmit(NetnsPair& ns, int port, const std::string& from,
                                                         const std::string& target, const std::string& headers,
                                                         std::chrono::steady_clock::duration limit);

// Unfinished request heads from 50 addresses, 16 connections each, reopened
// when cut; access codes guessed in the order 0000, 0001, ... from 254
// addresses 5 a second each (under the per-address limit), from 254
// addresses once every 6 s each, from 21 addresses in turn (42 at once to
// spend the budget, then one every 3 s, as it comes back), and from 512
// addresses one each, 80 a second (more than that many addresses at once
// overflow the kernel's table of neighbours).
std::span<const CrowdAttack> crowdAttacks();
// The addresses on side B an attack uses: for those of the table a block of
// their own, so that no attack meets what another left behind (wrong codes
// remembered against an address).
std::vector<std::string> crowdFrom(NetnsPair& ns, const CrowdAttack& attack);
// The n-th address on side B (from 0) that no attack of the table uses.
std::string bystander(NetnsPair& ns, int n);

// A plain client on side B's own address asking for `target` 10 times a
// second while an attack runs.
struct CrowdRun {
  std::chrono::duration<double> seconds{3};  // how long the attack runs
  std::string target = "/";
  LanCrowd::Label plainLabel = answeredWhen(200);
  // Runs once the attack has had a second to build, for the server's own
  // checks; the attack goes on until `seconds` have passed.
  std::function<void(const CrowdAttack&, const LanCrowd& attackers)> during;
};

struct CrowdOutcome {
  std::map<std::string, LanCrowd::Count> plain, attackers;
  LanCrowd::Clock::time_point start{};      // of the attack
  std::chrono::duration<double> elapsed{};  // measured, from the attack's start
  double answeredShare() const;             // of the plain client's requests
  // Answers in `tally` with `label` (all of them when empty).
  static std::uint64_t count(const std::map<std::string, LanCrowd::Count>& tally, const std::string& label = "");
};

CrowdOutcome runCrowdAttack(NetnsPair& ns, int port, const CrowdAttack& attack, const CrowdRun& run);

// Every crowd attack for a few seconds: the plain client is answered at
// least 99 times in 100. The outcomes in the table's order.
std::vector<CrowdOutcome> expectCrowdsLeaveOthersServed(NetnsPair& ns, int port, const CrowdRun& run = {});

}  // namespace testsupport
