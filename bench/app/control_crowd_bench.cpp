// The remote control under a crowd of hosts on the LAN: each attack of the
// hostile-peer table against the server on its shipped port, open to the
// LAN, while a plain client asks for the help page 10 times a second.
// Reports the share of its requests answered and the longest answer time.
#include "app/control/control_server.h"

#include "../../tests/app/fake_control_engine.h"
#include "../crowd_attack.h"

namespace {

void BM_ControlCrowd(benchmark::State& state) {
  benchCrowdAttack(state, [&](testsupport::NetnsPair& ns, const testsupport::CrowdAttack& attack,
                              const testsupport::CrowdRun& run) {
    testsupport::FakeControlEngine engine;
    app::ControlServer server(engine, "/dev/null/control.json");
    server.Apply({true, app::kDefaultControlPort, true});
    const auto out = testsupport::runCrowdAttack(ns, app::kDefaultControlPort, attack, run);
    const auto a = out.plain.find("answered");
    state.counters["plain_longest_ms"] =
        a == out.plain.end() ? -1 : std::chrono::duration<double, std::milli>(a->second.longest).count();
    return out;
  });
}
BENCHMARK(BM_ControlCrowd)
    ->DenseRange(0, static_cast<int>(testsupport::crowdAttacks().size()) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
