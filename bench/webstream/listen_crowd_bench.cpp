// The listening server under a crowd of hosts on the LAN: each attack of the
// hostile-peer table against the server with its shipped limits and port,
// an access code set and a tone published, while a plain client asks for the
// stream list 10 times a second and a live and a radio listener admitted
// before the attack listen. Reports the share of the plain client's requests
// answered, live frames missed, radio bytes per second, wrong codes answered
// per second over all addresses once the budget is spent, the expected
// hours to find a four-digit code at that rate, when the code was found (-1:
// not), how long someone typing the right code during the attack waited
// (asking again when the waiting page does), and how long a listener who
// gave the code before the attack waited when it came back with its cookie
// from another address.
#include "../../tests/webstream/listen_fixture.h"
#include "../crowd_attack.h"
#include "webstream/code_budget.h"

namespace {

using testsupport::CrowdOutcome;

void BM_ListenCrowd(benchmark::State& state) {
  benchCrowdAttack(state, [&](testsupport::NetnsPair& ns, const testsupport::CrowdAttack& attack,
                              testsupport::CrowdRun run) {
    const std::string code = "7391";
    webstream::Server srv(testlisten::systemCodecs());
    srv.Configure(webstream::kDefaultPort, code);
    auto bus = srv.EnsureBus(0, "Main");
    testlisten::ToneFeeder tone(bus);
    testlisten::AdmittedListeners heard(webstream::kDefaultPort, "?k=" + code);
    testlisten::eventually([&] { return bus->counts() == std::pair(1, 1) && heard.liveFrames > 0; });
    const std::size_t radioBefore = heard.radioBytes;
    const std::string proof = testlisten::proofOf(webstream::kDefaultPort, code);
    state.counters["typist_in_s"] = -1;
    state.counters["returning_in_s"] = -1;
    run.during = [&](const testsupport::CrowdAttack&, const testsupport::LanCrowd&) {
      const auto in = testsupport::timeToAdmit(ns, webstream::kDefaultPort, testsupport::bystander(ns, 0),
                                               "/?k=" + code, "", std::chrono::seconds(60));
      if (in) state.counters["typist_in_s"] = in->count();
      const auto back = testsupport::timeToAdmit(ns, webstream::kDefaultPort, testsupport::bystander(ns, 1),
                                                 "/b/1/radio.mp3", "Cookie: sovp=" + proof + "\r\n",
                                                 std::chrono::seconds(60));
      if (back) state.counters["returning_in_s"] = back->count();
    };
    const auto out = testsupport::runCrowdAttack(ns, webstream::kDefaultPort, attack, run);
    const double t = out.elapsed.count();
    const auto wrong = static_cast<double>(CrowdOutcome::count(out.attackers, "wrong"));
    const double rate = std::max(0.0, wrong - webstream::CodeBudget::kBudget) / t;
    const auto found = out.attackers.find("admitted");
    state.counters["live_missed"] = heard.liveMissed.load();
    state.counters["live_open"] = heard.liveOpen.load();
    state.counters["radio_B_per_s"] = static_cast<double>(heard.radioBytes - radioBefore) / t;
    state.counters["wrong_codes"] = wrong;
    state.counters["wrong_per_s_past_budget"] = rate;
    state.counters["waits_per_s"] = static_cast<double>(CrowdOutcome::count(out.attackers, "waits")) / t;
    state.counters["found_after_s"] =
        found == out.attackers.end() ? -1 : std::chrono::duration<double>(found->second.first - out.start).count();
    state.counters["expected_find_h"] = rate == 0 ? -1 : (5000 - webstream::CodeBudget::kBudget) / rate / 3600;
    return out;
  });
}
BENCHMARK(BM_ListenCrowd)
    ->DenseRange(0, static_cast<int>(testsupport::crowdAttacks().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
