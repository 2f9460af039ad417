/*
 * Tests of the whole self-update run against a local HTTPS server that serves a release record, an
 * asset and its minisign signature. They cover the portable route that replaces the program file,
 * the packaged route that hands the package to an installer command or opens the release page,
 * program folders that cannot be written, removal of leftover stages at start-up, and stops during
 * the download or the install. The fixture builds a temporary folder with `bin` and `tmp`, writes
 * shell scripts as programs, and `options()` points every endpoint at the server. `events` and
 * `opened` collect what the update reports through `emit` and `openUrl`. Each case serves its own
 * files and clears `events` before calling `runSelfUpdate`, and the tests read its result as
 * whether the running program quits.
 */
#include "app/update/self_update.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/update/update_stage.h"
#include "support/file_override.h"
#include "support/minisign_keys.h"
#include "support/https_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// One `emit` call, kept in order so that the tests can check the last phase and message.
struct Event {
  std::string phase, message;
};

// Waits up to 5 s for a file the started program writes.
bool appears(const fs::path& p) {
  // 250 tries 20 ms apart make the 5 s.
  for (int i = 0; i < 250 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(p);
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server and both key pairs are checked before the folder is made, so a failed check
    // leaves nothing to remove.
    ASSERT_TRUE(srv.running());
    ASSERT_TRUE(keys.ok && otherKeys.ok) << "needs minisign";
    std::string t = (fs::temp_directory_path() / "sorv-selfupdate-test-XXXXXX").string();
    // `mkdtemp` replaces the trailing XXXXXX in the buffer of `t` and returns it, so `dir` holds
    // the folder it created.
    dir = ::mkdtemp(t.data());
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "tmp");
    program = dir / "bin" / "sorvanex";
  }
  void TearDown() override { fs::remove_all(dir); }

  void writeProgram(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms(0755));
  }

  // Serves `file` as release asset `name` with its signature and a release
  // record of version `tag`.
  void serve(const std::string& tag, const std::string& name, const std::string& content,
             const std::string& signature) {
    srv.put(name, content);
    srv.put(name + ".minisig", signature);
    // `html_url` is the page the fallback opens, which the tests compare with `opened`. The asset
    // and its signature are both listed, with their download URLs on this server.
    nlohmann::json r = {{"tag_name", tag}, {"html_url", "https://rel.example/"},
                        {"assets", {{{"name", name}, {"browser_download_url", srv.url("/" + name)}},
                                    {{"name", name + ".minisig"}, {"browser_download_url", srv.url("/" + name + ".minisig")}}}}};
    srv.put("release.json", r.dump());
  }

  app::SelfUpdateOptions options(bool packaged) {
    app::SelfUpdateOptions o;
    // Both feeds answer 404, and the release record at `releaseAPI` is what each case changes.
    o.endpoints.updateFeed = srv.url("/status/404");
    o.endpoints.updateFeedFallback = srv.url("/status/404");
    o.endpoints.releaseAPI = srv.url("/release.json");
    o.endpoints.caFile = testsupport::HttpsServer::caFile();
    // With `sh -c`, the first argument after the script becomes `$0`, so whatever path the update
    // appends is copied to `installed.deb` for the packaged test to read.
    o.endpoints.installerCommand = {"/bin/sh", "-c", "cp \"$0\" " + (dir / "installed.deb").string()};
    o.publicKey = keys.publicKey();
    // The "not newer" case serves a tag equal to this version.
    o.running = "1.42.054";
    o.program = program.string();
    o.packaged = packaged;
    o.arch = "amd64";
    o.tempParent = (dir / "tmp").string();
    // Captures `this`, so these options must not outlive the fixture.
    o.emit = [this](const std::string& p, const std::string& m) { events.push_back({p, m}); };
    o.openUrl = [this](const std::string& u) { opened = u; };
    return o;
  }

  testsupport::HttpsServer srv;
  testsupport::MinisignPair keys, otherKeys;
  fs::path dir, program;
  std::vector<Event> events;
  std::string opened;
};

TEST_F(SelfUpdate, PortableRouteInstallsOnlyWhatIsSignedForThisVersionAndFile) {
  const std::string asset = "Sorvane-X-1.50.0-linux-amd64";
  const std::string good = "version:1.50.0 file:" + asset;
  const fs::path started = dir / "started";
  const fs::path fresh = dir / "fresh";
  // Notes its arguments, whole, reports ready as the program does, then runs on.
  writeProgram(fresh, "echo \"$@\" > " + started.string() + ".part && mv " + started.string() + ".part " +
                          started.string() + "\necho 'SOV ready' >&3\nsleep 5");
  const std::string freshBody = readFile(fresh);
  const fs::path broken = dir / "broken";
  writeProgram(broken, "exit 3");
  const std::string tampered = freshBody + "# changed\n";

  struct Case {
    const char* name;
    std::string tag;
    std::string served;     // the file the server gives
    std::string signature;  // its signature text
    std::string error;      // last event "error" with this message; empty: relaunch
  };
  // Signed with 1.50.0 and then edited to 1.51.0 in its trusted comment (6 is the length of
  // "1.50.0"), so the signature no longer covers the text.
  std::string altered = keys.sign(fresh, good, false);
  altered.replace(altered.find("1.50.0"), 6, "1.51.0");
  const Case cases[] = {
      {"prehashed", "v1.50.0", freshBody, keys.sign(fresh, good, false), ""},
      {"legacy", "v1.50.0", freshBody, keys.sign(fresh, good, true), ""},
      {"tampered file", "v1.50.0", tampered, keys.sign(fresh, good, false),
       "signature check failed: invalid signature"},
      {"other key", "v1.50.0", freshBody, otherKeys.sign(fresh, good, false),
       "signature check failed: wrong key " + app::keyIdText(app::parseMinisignKey(otherKeys.publicKey())->id)},
      {"altered trusted comment", "v1.50.0", freshBody, altered, "signature check failed: invalid trusted comment"},
      {"older signed build offered as new", "v1.50.0", freshBody,
       keys.sign(fresh, "version:1.40.0 file:" + asset, false),
       "signature check failed: signed for version \"1.40.0\", not 1.50.0"},
      {"signed for another file", "v1.50.0", freshBody,
       keys.sign(fresh, "version:1.50.0 file:Sorvane-X-1.50.0-linux-arm64", false),
       "signature check failed: signed for file \"Sorvane-X-1.50.0-linux-arm64\", not \"" + asset + "\""},
      {"not newer", "v1.42.054", freshBody, keys.sign(fresh, good, false), "no newer version"},
      {"new program fails to start", "v1.50.0", readFile(broken), keys.sign(broken, good, false),
       "new program did not start: exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // A successful case replaces the program and leaves a `.old`, so both are reset before each
    // case.
    fs::remove(started);
    fs::remove(program.string() + ".old");
    writeProgram(program, "echo old program");
    const std::string oldBody = readFile(program);
    serve(c.tag, asset, c.served, c.signature);

    // `false` selects the portable route, which writes the program file itself.
    const bool quit = app::runSelfUpdate(options(false));
    ASSERT_FALSE(events.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(quit);
      EXPECT_EQ(events.back().phase, "relaunch");
      // After a relaunch, the program holds the served bytes, the previous body is kept in `.old`,
      // and the mode is 0755.
      EXPECT_EQ(readFile(program), freshBody);
      EXPECT_EQ(readFile(program.string() + ".old"), oldBody);
      EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
      ASSERT_TRUE(appears(started)) << "the new program was not started";
      EXPECT_EQ(readFile(started), "--replace --ready-fd=3\n")
          << "the new program would hand over to the old one and end, or not report its start";
    } else {
      EXPECT_FALSE(quit);
      EXPECT_EQ(events.back().phase, "error");
      EXPECT_EQ(events.back().message, c.error);
      // On every error the original body must be back in place.
      EXPECT_EQ(readFile(program), oldBody) << "the old program is not back";
    }
    // Only the program (and its ".old") remain: the stage is gone.
    for (const auto& e : fs::directory_iterator(dir / "bin")) {
      // A stage folder left in `bin` would fail here.
      EXPECT_TRUE(e.path() == program || e.path() == program.string() + ".old") << e.path();
    }
  }
}

TEST_F(SelfUpdate, PackagedProgramGoesToTheInstallerOrTheReleasePage) {
  const std::string deb = "sorvanex_1.50.0_amd64.deb";
  const fs::path pkg = dir / "pkg.deb";
  std::ofstream(pkg) << "a debian package";
  // The installed program as the installer leaves it: it starts.
  writeProgram(program, "echo 'SOV ready' >&3\nsleep 5");
  const std::string oldBody = readFile(program);

  serve("v1.50.0", deb, readFile(pkg), keys.sign(pkg, "version:1.50.0 file:" + deb, false));
  // Succeeds with "relaunch" because the installed program reports ready on descriptor 3.
  EXPECT_TRUE(app::runSelfUpdate(options(true)));
  EXPECT_EQ(readFile(dir / "installed.deb"), "a debian package") << "installer not given the package";
  // The packaged route hands the file to the installer and must not write the program itself.
  EXPECT_EQ(readFile(program), oldBody) << "a packaged program file was overwritten";
  EXPECT_EQ(events.back().phase, "relaunch");

  // Without an installer command: the release page.
  events.clear();
  auto o = options(true);
  // With no installer, the same release ends in "fallback" and a `false` result.
  o.endpoints.installerCommand.clear();
  EXPECT_FALSE(app::runSelfUpdate(o));
  EXPECT_EQ(events.back().phase, "fallback");
  EXPECT_EQ(opened, "https://rel.example/");
  // The private download folder under `tmp` must be removed on the fallback too.
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "private download folder left behind";
}

// A program folder the user cannot write: the release page opens and nothing
// is staged. Each case runs on a thread of its own confined as a user is: a
// folder of another owner's (the thread lacks root's right to override file
// permissions), and a read-only mount (the thread's own mount namespace).
TEST_F(SelfUpdate, ProgramFolderNotWritableOpensTheReleasePage) {
  const std::string asset = "Sorvane-X-1.50.0-linux-amd64";
  writeProgram(program, "echo old program");
  const std::string oldBody = readFile(program);
  serve("v1.50.0", asset, oldBody, keys.sign(program, "version:1.50.0 file:" + asset, false));
  const std::string bin = (dir / "bin").string();

  const struct {
    const char* name;
    std::function<bool()> confine;  // on the update's thread; false: cannot be set up here
  } cases[] = {
      {"folder the user may not write",
       [&] {
         // The permissions are changed for the whole folder; only the confined thread loses the
         // right to override them.
         fs::permissions(bin, fs::perms(0555));
         return testsupport::dropFileOverride();
       }},
      {"read-only mount",
       [&] {
         // Gives this thread a mount namespace of its own and makes `/` private recursively, so
         // the bind mounts stay in this namespace. It then binds `bin` onto itself and remounts it
         // read-only. Any step failing yields `false`.
         return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, bin.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    opened.clear();
    bool confined = false, quit = true;
    // The thread is joined at once; the confinement belongs to that thread, so the main thread
    // keeps its rights for the checks and cleanup below.
    std::thread([&] {
      confined = c.confine();
      if (confined) quit = app::runSelfUpdate(options(false));
    }).join();
    // Restored even when confinement failed, so the next case and `TearDown` can write and remove
    // the folder.
    fs::permissions(bin, fs::perms(0755));
    if (!confined) {
      ADD_FAILURE() << "cannot confine a thread here (needs root)";
      continue;
    }
    EXPECT_FALSE(quit);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, "fallback");
    EXPECT_EQ(events.back().message, "program folder not writable");
    EXPECT_EQ(opened, "https://rel.example/");
    EXPECT_EQ(readFile(program), oldBody);
    // Nothing was staged: `bin` holds only the program.
    for (const auto& e : fs::directory_iterator(dir / "bin")) EXPECT_EQ(e.path(), program);
  }
}

// Leftovers at start-up: stages of killed updates go, those of a running
// update stay; "<program>.old" goes only once no update of the program runs.
TEST_F(SelfUpdate, LeftoversOfKilledUpdatesGoThoseOfARunningOneWait) {
  writeProgram(program, "echo new program");
  writeProgram(program.string() + ".old", "echo old program");
  // Folders with the stage prefixes that no live `UpdateStage` holds, each with a partial file, as
  // a killed update would leave them.
  const fs::path killedNext = dir / "bin" / ".sov-update-killed";
  const fs::path killedTemp = dir / "tmp" / "sov-selfupdate-killed";
  for (const auto& k : {killedNext, killedTemp}) {
    fs::create_directories(k);
    std::ofstream(k / "download") << "half a program";
  }
  // Has no stage prefix, so it must survive.
  const fs::path other = dir / "tmp" / "other-folder";
  fs::create_directories(other);
  // Live stages in `tmp` and `bin`, as a running update holds them; the `bin` one sits in an
  // optional so it can be ended mid-test.
  auto runningTemp = app::UpdateStage::Make((dir / "tmp").string(), app::kTempStagePrefix);
  ASSERT_TRUE(runningTemp.ok());
  std::optional<app::UpdateStage> runningNext;
  {
    auto s = app::UpdateStage::Make((dir / "bin").string(), app::kProgramStagePrefix);
    ASSERT_TRUE(s.ok());
    runningNext.emplace(std::move(*s));
  }
  const std::string runningNextPath = runningNext->path();

  std::stop_source stop;
  auto removal = std::async(std::launch::async, [&] {
    app::removeUpdateLeftovers(program.string(), (dir / "tmp").string(), stop.get_token());
  });
  // Held by the running update (its new program may still fail to start).
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(program.string() + ".old"));
  // Destroying the stage lets the removal finish within 5 s, and its path is gone afterwards too.
  runningNext.reset();  // the update ended
  ASSERT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);

  EXPECT_FALSE(fs::exists(killedNext));
  EXPECT_FALSE(fs::exists(killedTemp));
  EXPECT_FALSE(fs::exists(runningNextPath));
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
  // The live temp stage is still held by `runningTemp`, so it stays.
  EXPECT_TRUE(fs::exists(runningTemp->path())) << "a running update's stage was removed";
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(program));

  // Stopped while waiting: returns, "<program>.old" stays.
  writeProgram(program.string() + ".old", "echo old program");
  // A held stage again makes the removal wait, so only the stop can end it.
  auto held = app::UpdateStage::Make((dir / "bin").string(), app::kProgramStagePrefix);
  ASSERT_TRUE(held.ok());
  std::stop_source quit;
  auto stopped = std::async(std::launch::async, [&] {
    app::removeUpdateLeftovers(program.string(), (dir / "tmp").string(), quit.get_token());
  });
  quit.request_stop();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Ending through a stop must leave `.old` in place.
  EXPECT_TRUE(fs::exists(program.string() + ".old"));
}

// Runs the update with `o`, stops it once it sends `phase`, and expects it
// to end at once with the error `why`.
void stopAt(app::SelfUpdateOptions o, std::vector<Event>& events, const std::string& phase, const std::string& why) {
  std::stop_source stop;
  std::promise<void> reached;
  // Captures locals by reference; `run` is waited on below, before they go out of scope.
  o.emit = [&](const std::string& p, const std::string& m) {
    events.push_back({p, m});
    // Releases the waiting test thread the first time `phase` is emitted.
    if (p == phase) reached.set_value();
  };
  o.stop = stop.get_token();
  auto run = std::async(std::launch::async, [&] { return app::runSelfUpdate(o); });
  // Up to 10 s to reach the phase, then 5 s for the update to end after the stop.
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << phase;
  stop.request_stop();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "not stopped in " << phase;
  EXPECT_FALSE(run.get());
  EXPECT_EQ(events.back().phase, "error");
  EXPECT_EQ(events.back().message, why);
}

// A stop (the program quitting) ends a download that stalls.
TEST_F(SelfUpdate, StopCancelsTheDownload) {
  const std::string asset = "Sorvane-X-1.50.0-linux-amd64";
  writeProgram(program, "echo old program");
  const std::string oldBody = readFile(program);
  // No signature is listed, and the asset points at the server's `/slow` path, where the download
  // stalls.
  nlohmann::json r = {{"tag_name", "v1.50.0"},
                      {"assets", {{{"name", asset}, {"browser_download_url", srv.url("/slow")}}}}};
  srv.put("release.json", r.dump());
  stopAt(options(false), events, "download", "download: cancelled");
  EXPECT_EQ(readFile(program), oldBody);
  // A cancelled download leaves no stage in `bin`.
  for (const auto& e : fs::directory_iterator(dir / "bin")) EXPECT_EQ(e.path(), program);
}

// Quitting while the installer asks for the password ends the question and
// the update at once (the installer here waits as a password prompt would).
TEST_F(SelfUpdate, StopEndsAWaitingInstaller) {
  const std::string deb = "sorvanex_1.50.0_amd64.deb";
  const fs::path pkg = dir / "pkg.deb";
  std::ofstream(pkg) << "a debian package";
  writeProgram(program, "echo old program");
  serve("v1.50.0", deb, readFile(pkg), keys.sign(pkg, "version:1.50.0 file:" + deb, false));
  auto o = options(true);
  // `exec` turns the shell into `sleep`, so only the update's stop can end the install within the
  // wait.
  o.endpoints.installerCommand = {"/bin/sh", "-c", "exec sleep 60"};
  stopAt(o, events, "install", "install: cancelled");
}

}  // namespace
