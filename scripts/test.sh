#!/usr/bin/env bash
# Builds everything and passes every test: the unit and integration tests
# against a private sound server and X display, the race tests under
# ThreadSanitizer, and the parser fuzz targets under ASan/UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/phase.sh
source scripts/phase.sh
phase setup bash scripts/setup.sh
# The mixer as the README's first command builds it for users (no batching,
# its options; the folder the README names), started for its version: a
# file that compiles only beside others, or a program that does not start,
# fails here.
phase build-run bash scripts/run.sh --version
# The build the tests run: the libraries in batches (a batch parses the heavy
# headers once; the build above compiled each of their files alone), the
# tests and benchmarks file by file, as the README's plain build compiles
# them; line tables only (test reports need no more, and full debug
# information costs about an eighth of the compile time); the tests' own
# code lightly optimised and the benchmarks only compiled (they are not run
# here).
batched=(-DSORV_UNITY=ON)
phase build bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${batched[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DSORV_TEST_OPTIMIZE=-O1 -DSORV_BENCH_LINK=OFF -DSORV_PACKAGE_BUILD="$root/build-run"
# ThreadSanitizer wants light optimisation to keep the race tests' timing
# near the real program's. Only the race tests run under it: only their files
# are built.
phase build-tsan bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_SANITIZE=thread \
  -DSORV_RACE_ONLY=ON "${batched[@]}" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# The program also builds with CMake's default generator (the page's steps
# are the generator-sensitive part).
cmake -S . -B build-make -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_TESTS=OFF -DSORV_BENCH=OFF >/dev/null
phase build-make-page cmake --build build-make --target sorv_page -j "$(nproc)"
# The fuzz targets run for seconds here, so they are not optimised: that
# takes a quarter off their build, which is longer than their run.
phase build-fuzz bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${batched[@]}" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG"

envdir=$(mktemp -d /tmp/sorv-testenv.XXXXXX)
trap 'bash "$root/scripts/testenv.sh" stop "$envdir"; rm -rf "$envdir"' EXIT
phase testenv bash scripts/testenv.sh start "$envdir"
# shellcheck disable=SC1091
source "$envdir/env"
# The users' program starts on the test display, to its ready line, and quits.
status=0
phase start-run bash tests/install/start_test.sh build-run || status=1

# One private sound server serves every test process (the server caps client
# connections at 64), so the parallel job count is capped too.
jobs=$(nproc)
((jobs > 8)) && jobs=8
# Tests that change what the whole server does (default output, devices
# unloaded, the server restarted, the cable routed), those that hold levels of real programs'
# streams to fractions of a dB, and the page's tests, which measure what the
# shared fixture devices carry, run alone.
serial='^(Live|AppCapture|MeasureLive|AlignLive|CableHandOver)\.|^AppOps\.(RoutesSystemAudio|ListsApplications)'
alone='e2e|desktop|install'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  phase test-tsan ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Race' --timeout 900 || status=1
phase test-fuzz ctest --test-dir build-fuzz --output-on-failure -j "$jobs" --timeout 900 || status=1
# The device layer and the engine again on PipeWire (its pulse server).
pwdir=$(mktemp -d /tmp/sorv-testenv-pw.XXXXXX)
trap 'bash "$root/scripts/testenv.sh" stop "$envdir"; bash "$root/scripts/testenv.sh" stop "$pwdir"; rm -rf "$envdir" "$pwdir"' EXIT
bash scripts/testenv.sh start "$pwdir" pipewire
pipewire_pass() (
  # shellcheck disable=SC1091
  source "$pwdir/env"
  # Both runs count: a subshell on the left of || does not stop at the first.
  pw=0
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -L 'pulse|engine' -E "$serial" || pw=1
  ctest --test-dir build --output-on-failure -j 1 --timeout 600 -L 'pulse|engine' -R "$serial" || pw=1
  # Devices open natively on PipeWire; the suites that open devices run once
  # more on libpulse there (settings.json's "forcePulse").
  live='^(Align|AlignSound|AppCapture|Cue|CueDevice|DeviceOpen|EngineContext|EngineLevels|EngineSettings|EngineSettingsLive|EngineShutdown|EngineSnapshots|FXSound|Live|LiveServer|MeasureSound|PulseContext|PulseDevice|PulseDeviceRace|Route|SharedDeviceRace|SharedDevices)\.'
  SORV_TEST_LAYER=pulse ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -L 'pulse|engine' -R "$live" -E "$serial" || pw=1
  SORV_TEST_LAYER=pulse ctest --test-dir build --output-on-failure -j 1 --timeout 600 -L 'pulse|engine' -R '^Live\.' || pw=1
  exit $pw
)
phase test-pipewire pipewire_pass || { status=1; bash scripts/testenv.sh logs "$pwdir"; }
bash scripts/testenv.sh stop "$pwdir"
# The main run last, so its summary closes the output.
phase test-serial ctest --test-dir build --output-on-failure -j 1 --timeout 600 -R "$serial" || status=1
phase test-alone ctest --test-dir build --output-on-failure -j 1 --timeout 600 -L "$alone" || status=1
phase test-rest ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 -E "$serial" -LE "$alone" || status=1
phase_table
((status == 0)) || bash scripts/testenv.sh logs "$envdir"
exit $status
