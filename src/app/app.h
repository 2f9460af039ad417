// The application object: the one object whose operations the page calls by
// name. The shell calls its hooks: OnStartup on a task of its own, OnDomReady
// when the page has loaded, OnShutdown on the main thread after the loop.
//
// Page calls may arrive before OnStartup has built the engine, and after the
// audio context failed to open (then no engine is ever built): operations
// that need the engine fail with "engine not ready" then, the device lists
// with "audio not available".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/measure/align_result.h"
#include "app/settings/audio_settings.h"
#include "app/control_engine.h"
#include "app/control/control_server.h"
#include "app/settings/control_settings.h"
#include "app/files/eq_files.h"
#include "app/desktop/gui_queue.h"
#include "app/desktop/hotkeys.h"
#include "app/desktop/keep_awake.h"
#include "app/levels_info.h"
#include "app/page_records.h"
#include "app/files/preset.h"
#include "app/self_tests.h"
#include "app/desktop/shell.h"
#include "app/editor_queue.h"
#include "app/ops/auto_eq_run.h"
#include "app/ops/cable_modules.h"
#include "app/ops/cancel_flag.h"
#include "app/ops/self_test_runs.h"
#include "app/ops/update_runs.h"
#include "app/ops/web_publication.h"
#include "app/settings/web_settings.h"
#include "base/clock.h"
#include "base/shared_slot.h"
#include "base/result.h"
#include "clap/records.h"
#include "engine/app_capture.h"
#include "engine/config.h"
#include "engine/netaudio/netaudio_sender.h"
#include "engine/netaudio/netaudio_recv.h"

namespace clap {
class Instance;
}  // namespace clap

namespace engine {
class Context;
struct Engine;
}  // namespace engine

namespace app {

class Shell;
class TrayMenu;

class App {
 public:
  // The desktop's hotkeys and keep-awake requests come from the program
  // entry, which builds them and keeps them alive longer than the
  // application (the hotkeys' press tasks run until it is gone). `clock`
  // paces the background loops (tests pass a fake one).
  App(HotkeySystem& hotkeySystem, AwakeRequests& awakeRequests, base::Clock& clock = base::systemClock());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Once, on a task of its own while the page loads: opens the audio context
  // and builds the engine and the background work around it. Writes
  // "audio context failed: <error>" or "SOV ready — audio context up".
  void OnStartup(Shell* ctx);
  void OnDomReady(Shell* ctx);
  // On the main thread after the message loop: removes the tray icon,
  // releases keep-awake, stops the watchdog, shuts the engine down for good
  // (no device opens after it), waits for the page's calls still running
  // (`drainCalls`, the dispatch table's Drain) and closes the audio context.
  void OnShutdown(Shell* ctx, const std::function<void()>& drainCalls = {});

  static std::string GetCurrentVersion();
  // Any thread: whether start-up has opened the audio context (page_records.h).
  AudioStatusInfo AudioStatus() const;

  // Any thread; never wait. A request that does not fit (8 waiting) or comes
  // before the queue exists is dropped; OpenEffectGUI still answers true.
  bool OpenEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot,
                     const std::string& title);
  void CloseEffectGUI(const std::string& kind, std::int64_t index, std::int64_t slot);

  // The audio context and the engine; empty before OnStartup made them and
  // for good when the audio context failed. Page calls load them once.
  std::shared_ptr<engine::Context> audioContext() const { return actx.load(); }
  std::shared_ptr<engine::Engine> audioEngine() const { return engine.load(); }
  // The shell context; nullptr until OnStartup stored it.
  Shell* shellContext() const { return shell_.load(); }

  // ---- Mixer (ops_mixer.cpp) ----
  // Any thread; each needs the engine.
  base::Result<std::int64_t> AddChannel(engine::ChannelConfig cfg);
  base::Result<> UpdateChannel(engine::ChannelConfig cfg);
  base::Result<> RemoveChannel(std::int64_t id);  // engine errors are not passed on
  base::Result<> SetBus(engine::BusConfig cfg);
  base::Result<> RemoveBus(std::int64_t index);   // engine errors are not passed on
  base::Result<> ResetXruns();
  // Restarts every stream through the engine's warm-up toggle (350 ms).
  base::Result<> WarmupRestart();
  // Eco power mode on or off; off resumes suspended outputs at once.
  base::Result<> SetEcoMode(bool on);
  base::Result<PowerStateInfo> PowerState();
  // Every meter, counter and loop warning the page polls (levels_info.h).
  base::Result<LevelsInfo> Levels();

  // ---- Cue output and pre-fader listening (ops_cue.cpp) ----
  // Any thread; each needs the engine. SetCue answers the device's error
  // (the configuration is kept); the PFL switches report nothing.
  base::Result<> SetCue(engine::CueConfig cfg);
  base::Result<> SetChannelPFL(std::int64_t id, bool on);
  base::Result<> ClearPFL();

  // ---- Measurements: analyser, loudness, feedback (ops_measure.cpp) ----
  // Any thread; each needs the engine. kind exactly "bus" names bus `id`,
  // any other kind channel `id`.
  base::Result<> SetRTA(const std::string& kind, std::int64_t id, bool on);
  // The 31 smoothed bands in dB, or null without an analyser.
  base::Result<nlohmann::ordered_json> RTALevels(const std::string& kind, std::int64_t id);
  base::Result<> SetLoudness(const std::string& kind, std::int64_t id, bool on);
  base::Result<> ResetLoudness(const std::string& kind, std::int64_t id);
  base::Result<> SetFeedback(std::int64_t id, bool on, bool fixed);
  base::Result<> ClearFeedback(std::int64_t id);
  // The channel's notches, or null.
  base::Result<nlohmann::ordered_json> FeedbackNotches(std::int64_t id);
  base::Result<FeedbackStateInfo> FeedbackState(std::int64_t id);

  // ---- Automatic equalisation and microphone calibration (ops_autoeq.cpp) ----
  // Any thread; each needs the engine. RunAutoEQ plays pink noise (at most
  // -6 dB) on `bus` for 1 s plus `seconds` (3..30), averages channel `mic`'s
  // raw analyser and answers the 31 gains it set on the bus's equaliser,
  // sending "autoeq-progress" (percent) after each reading. Cancelled
  // ("cancelled") or failed, the bus gets its own equaliser back; during the
  // run SetBus keeps the bus's equaliser flat.
  base::Result<std::vector<double>> RunAutoEQ(std::int64_t bus, std::int64_t mic, std::int64_t seconds,
                                              double noiseDB);
  void CancelAutoEQ();
  // Dialog, file (cal_file.h) and the channel's analyser calibration; the
  // file's base name, "" when cancelled.
  base::Result<std::string> LoadMicCalibration(std::int64_t id);
  // Engine failures (no such channel) are not reported.
  base::Result<> ClearMicCalibration(std::int64_t id);

  // ---- Alignment between two buses (ops_align.cpp) ----
  // Any thread; needs the engine. `passes` (2..8, below 2 it is 3) takes of
  // 1.5 s on each bus in turn, sending "align-progress" (percent) after each.
  base::Result<AlignResult> MeasureAlignment(std::int64_t ref, std::int64_t target, std::int64_t mic,
                                             std::int64_t passes);
  void CancelAlign();

  // ---- Devices and platform answers (ops_devices.cpp) ----
  base::Result<std::vector<engine::DeviceInfo>> ListOutputDevices();
  base::Result<std::vector<engine::DeviceInfo>> ListInputDevices();
  static bool TapSupported() { return false; }
  static double DeviceOutputVolume(const std::string&) { return -1; }
  static bool SetDeviceOutputVolume(const std::string&, double) { return false; }
  static DeviceVolume DeviceOutputVolumeAt(const std::string&, std::int64_t) { return {-1, ""}; }
  static bool SetDeviceOutputVolumeAt(const std::string&, std::int64_t, double) { return false; }
  static std::string Platform() { return "linux"; }
  // ---- Application capture and system output routing (ops_capture.cpp) ----
  // Applications with a stream on the default output (engine::SCKApps);
  // empty without the audio context.
  std::vector<engine::SCKApp> ListSCKApps();
  // Whether monitor streams of single streams open on the server (a probe).
  static bool SCKSupported();
  // No permission is asked on this platform: the same answer as SCKSupported.
  static bool SCKRequestAccess() { return SCKSupported(); }
  // Remembers the default output (unless it is one of ours), makes the
  // cable input the default (creating the cable when there is none) and
  // answers the identifier of the cable's recording end; "" on any failure.
  std::string RouteSystemAudio();
  // The quit path of the page and the tray: asks whether to switch the
  // system output back when it still points at ours, then quits. Nothing
  // before OnStartup stored the shell context.
  void QuitApp();

  // ---- Settings files and window geometry (ops_settings.cpp) ----
  base::Result<AudioSettings> GetAudioSettings();
  // Applies the capture period, wake level and normal power mode, then
  // writes settings.json with the window's geometry. Needs the engine.
  base::Result<> ApplyAudioSettings(AudioSettings s);
  // Writes the window's geometry with the engine's audio values; nothing
  // without the engine, a shell context or in mini mode.
  void PersistWindowSize();
  // The page's language for the tray and the quit question
  // (followUILanguage); an unknown code changes nothing.
  void SetUILanguage(const std::string& code);
  // Fits the window to the mixer's content (window_geometry.h).
  void ResizeWindow(std::int64_t contentW, std::int64_t contentH, std::int64_t viewW,
                    std::int64_t viewH, bool shrink, std::int64_t toolbarW);

  // ---- Presets and the Companion file (ops_presets.cpp) ----
  // Any thread. The dialogs need the shell context ("no window for the file
  // dialog" before OnStartup stored it); a cancelled dialog answers the
  // empty value and no error. Saves answer the full path.
  base::Result<std::string> SavePreset(Preset p);
  // The chosen preset (device identifiers of the renamed driver repaired),
  // or nullopt when cancelled; read errors are answered.
  base::Result<std::optional<Preset>> LoadPreset();
  // Writes to the remembered preset; "" when none is remembered. Refused
  // after AutoLoadPreset could not read the remembered preset or the audio
  // context failed at start, until a preset is saved under a name or loaded.
  base::Result<std::string> SavePresetQuick(Preset p);
  // The remembered preset at start, or nullopt (errors are not answered).
  // After the audio context failed the preset cannot be applied: nullopt
  // (OnStartup refuses the quick save then, as after a failed read).
  std::optional<Preset> AutoLoadPreset();
  // The mixer the engine runs, for a page loaded again while it runs (after
  // its web process died, or a reload): channels, buses, cue and hotkeys.
  // nullopt on a fresh start, before any page asked for the start preset,
  // and without an engine; the page then restores the remembered preset.
  std::optional<Preset> RunningMixer();
  // Stops and removes every channel, bus and the cue output; needs the engine.
  base::Result<> ClearMixer();
  // Writes the page-set text unchanged (".companionconfig" added when missing).
  base::Result<std::string> SaveCompanionConfig(const std::string& text);

  // ---- Equaliser files (ops_eq_files.cpp) ----
  // Any thread; the dialogs need the shell context. A cancelled dialog
  // answers the empty value; exports answer the written file's base name.
  // Graphic equaliser curve mapped onto 11 or 31 bands.
  base::Result<std::optional<EQImport>> ImportEQFile(std::int64_t bands);
  base::Result<std::string> ExportEQFile(const std::string& name, std::int64_t bands,
                                         const std::vector<double>& gains);
  base::Result<std::optional<PEQImport>> ImportPEQFile();
  base::Result<std::string> ExportPEQFile(const std::vector<dsp::PEQFilter>& filters, double preampDB,
                                          const std::string& name);
  // The magnitude in dB (preamp included) at each frequency, at the
  // engine's rate or 48000 Hz without the engine.
  std::vector<double> PEQResponse(const std::vector<dsp::PEQFilter>& filters, double preampDB,
                                  const std::vector<double>& freqs);

  // ---- Impulse-response export (ops_export_ir.cpp) ----
  // Any thread; the dialogs need the shell context. Writes the 31-band
  // curve `gains` as a 24-bit mono WAV response (rate 44100, 48000 or 96000,
  // else 48000; 1024 to 8192 taps, else 2048), merged into a cabinet
  // response picked by a dialog when `withCabinet` (then at its rate).
  // Answers the written path, "" when a dialog was cancelled.
  base::Result<std::string> ExportIR(const std::vector<double>& gains, std::int64_t sampleRate,
                                     std::int64_t taps, bool withCabinet);

  // ---- Network switch (ops_network.cpp) ----
  bool NetEnabled();
  // False without the engine (nothing changes or is stored).
  bool SetNetEnabled(bool on);
  // The streams that can be received, by name; null when none, while
  // network audio is off or without the engine.
  std::optional<std::vector<engine::NetStream>> NetStreams();
  // Send status of every bus that sends, by index; null when none or
  // without the engine.
  std::optional<std::vector<engine::NetOutInfo>> NetOutputs();
  // Receive status of every network channel; null when empty, while network
  // audio is off or without the engine.
  std::optional<std::vector<engine::NetInInfo>> NetInputs();
  // Sender peers in the user's order; null when none or without the engine.
  std::optional<std::vector<std::string>> NetPeers();
  // Stores the list the engine kept (trimmed, empty entries dropped) and
  // answers it. Without a list, or without the engine, nothing changes.
  std::optional<std::vector<std::string>> SetNetPeers(std::optional<std::vector<std::string>> peers);

  // ---- Remote control (ops_control.cpp) ----
  // Any thread. The server's status; the settings stored in control.json
  // and applied (the port brought into 1..65535 first). Neither fails.
  ControlInfo GetControlInfo();
  ControlInfo SetControlSettings(ControlSettings s);

  // ---- Browser listening (ops_web.cpp) ----
  // Any thread. The listening server's status; the stored port (8090 when
  // none) and code; SetWebSettings trims the code, brings the port into
  // 1..65535, stores both (a storage error is not reported) and applies
  // them at once. WebQR answers a PNG data URL, or "" when the text cannot
  // be encoded.
  webstream::Status WebStatus();
  WebSettings GetWebSettings();
  WebSettings SetWebSettings(WebSettings s);
  static std::string WebQR(const std::string& text);
  // Downloads and installs the encoder libraries (codec_install.h): empty
  // on success, else the reason.
  std::string InstallWebCodecs();
  // One publication step: publishes exactly the buses marked for listening
  // while network audio is on, and attaches each as its bus's tap.
  void syncWeb();

  // ---- Window modes (window_modes.cpp) ----
  // Any thread; each needs the shell context and does nothing without it.
 public:
  // Full mixer: minimum 520 x 560, not on top, the saved size and position
  // from settings.json (else 920 x 660, centred), shown; "ui:mode" {mini: false}.
  void ShowMixer();
  // Mini mixer: 420 x 360 (also the minimum), always on top, shown, position
  // kept; "ui:mode" {mini: true}.
  void ShowMiniMixer();
  void HideWindow();
  bool IsMiniMode() const;
  // The tray icon's left click: leaves mini mode, or only shows the window.
  void showMixerFromTray();

  // ---- Tray, global hotkeys, keep-awake (ops_desktop.cpp) ----
  // The tray the program entry registered; set before the shell runs.
  void setTray(TrayMenu* tray) { tray_.store(tray); }
  // The tray's part of the page's SetUILanguage: a known code is stored in
  // lang.txt and the tray menu relabelled; any other code changes nothing.
  void followUILanguage(const std::string& code);
  // Any thread. Never fail: each binding's status says what went wrong.
  std::vector<HotkeyStatus> SetHotkeys(std::vector<HotkeyBinding> bindings, double stepDB);
  std::vector<HotkeyStatus> SuspendHotkeys(bool on);
  // The step for "up" and "down" in dB (1 when the stored one is not above 0).
  double hotkeyStep() const { return hotkeys_.step(); }
  std::optional<double> tryHotkeyStep() const { return hotkeys_.tryStep(); }
  // Any thread: re-evaluate keep-awake (after storing the choice) and answer.
  AwakeState GetAwake();
  AwakeState SetAwakeManual(bool on);
  AwakeState SetAwakeAuto(bool on);
  // Where network audio and browser listening add their busy conditions.
  KeepAwake& keepAwake() { return awake_; }

  // ---- Effect chains and plug-ins (ops_effects.cpp) ----
  // Any thread. kind "ch" names channel `index`'s chain, any other kind bus
  // `index`'s; slot is the position in that chain. Plug-in calls that CLAP
  // keeps to its main thread wait for the plug-in GUI thread.
  // Every effect in the plug-in folders (starts the GUI thread when one is
  // found). A scan that could not ask every module (the plug-in thread is
  // held) is an error saying so, never a shorter list.
  static base::Result<std::vector<clap::PluginDesc>> ScanClapPlugins();
  // Loads the plug-in (path resolved on this computer) into the slot, or
  // clears the slot when path or id is empty. Empty text on success, else
  // the error text ("engine not ready" before the engine exists).
  std::string SetEffectSlot(const std::string& kind, std::int64_t index, std::int64_t slot,
                            const std::string& path, const std::string& id);
  // The rest need the engine ("engine not ready"); an empty slot answers
  // the empty value.
  // The plug-in's state as padded base64; empty when it has none.
  base::Result<std::string> EffectState(const std::string& kind, std::int64_t index,
                                        std::int64_t slot);
  // false for an empty slot, text that is not base64 or decodes to nothing,
  // or a state the plug-in refuses.
  base::Result<bool> SetEffectState(const std::string& kind, std::int64_t index, std::int64_t slot,
                                    const std::string& state);
  // The list of clap::ParamInfo, or null for an empty slot.
  base::Result<nlohmann::ordered_json> GetEffectParams(const std::string& kind, std::int64_t index,
                                                       std::int64_t slot);
  base::Result<> SetEffectParam(const std::string& kind, std::int64_t index, std::int64_t slot,
                                std::uint32_t paramId, double value);
  base::Result<bool> EffectHasGUI(const std::string& kind, std::int64_t index, std::int64_t slot);
  // Empty for an empty slot or an instance that is not active.
  base::Result<std::string> EffectParamText(const std::string& kind, std::int64_t index,
                                            std::int64_t slot, std::uint32_t paramId,
                                            double value);

  // ---- Airwindows Consolidated algorithm (ops_airwindows.cpp) ----
  // The algorithm named in the slot plug-in's state; empty for an empty slot
  // or a state without one.
  std::string AirwindowsAlgorithm(const std::string& kind, std::int64_t index, std::int64_t slot);
  // Switches the slot's plug-in to algorithm name (airwindows_switch.h):
  // empty text on success, else the error text ("no effect in this slot").
  std::string SetAirwindowsAlgorithm(const std::string& kind, std::int64_t index,
                                     std::int64_t slot, const std::string& name);

  // ---- Effect pack (ops_fxpack.cpp) ----
  // Downloads the Airwindows Consolidated release for this machine from the
  // "fxPackRelease" endpoint and installs its modules into $HOME/.clap:
  // the path of the last module written, or the error (fx_pack.h). Blocks
  // for the download.
  static base::Result<std::string> InstallFXPack();

  // ---- Updates (ops_update.cpp) ----
  // {version, url} of a newer version, or null; never fails (update_check.h).
  static nlohmann::json CheckForUpdate();
  // Starts the self-update on a thread of its own and returns at once; its
  // progress goes to the page as "update:install" {phase, message}; when the
  // new program runs, the program quits. A second call while one runs is
  // ignored.
  void InstallUpdate();
  // The quit once an update's new program runs: the cable is handed over to
  // it (cable_modules.h), then the shell quits, without the quit question.
  // Nothing without the shell context.
  void quitForUpdate();

 private:
  // Where a quit for an update notes the cable's modules for the program
  // that took over ("cable.json" in the configuration folder).
  static std::filesystem::path cableHandOverFile();
  // Opens or closes the editor a request names (on the editor queue's loop).
  void serveEditor(const guiRequest& req);
  // The instance in a strip's effect slot, held for the caller; null for a
  // missing engine, strip or slot (effectInst).
  std::shared_ptr<clap::Instance> effectInst(const std::string& kind, std::int64_t index,
                                             std::int64_t slot) const;

  // Shows a file dialog; the chosen path (completed with the dialog's
  // extension), "" when cancelled, an error without the shell context.
  base::Result<std::string> fileDialog(const FileDialog& d, bool save);
  // Identifiers of every input and output device; empty without the
  // audio context.
  std::set<std::string> presentDeviceIDs() const;

  // Sends an event to the page; nothing before OnStartup stored the shell.
  void emit(const std::string& name, const nlohmann::json& payload);
  // The engine, or "engine not ready".
  base::Result<std::shared_ptr<engine::Engine>> needEngine() const;

  // Start-up of browser listening: codec folder, settings, sync loop.
  void startWeb();

  // The developer self-tests (ops_self_tests.cpp), each on a task of its own.
  void startSelfTests(const SelfTests& t);
  void autoGui(const std::string& vendor, std::stop_token stop);
  void autoState(std::stop_token stop);
  void autoSck(std::stop_token stop);
  // At start-up, on a task of its own: stale update folders and the program
  // file an update replaced ("<program>.old"), once no update runs on it.
  void startLeftoverRemoval();
  // Start-up steps from the settings files (ops_settings.cpp, ops_network.cpp).
  void restoreAudioSettings(engine::Engine& e);
  void restoreNetSettings(engine::Engine& e);
  // Keep-awake's network condition: network audio sends or receives.
  bool netBusy();
  // Fills the window fields of `s` from the window; false without a shell
  // context, in mini mode or for a window below 300 x 300.
  bool fillWindow(AudioSettings& s);
  // Every 3 s: a moved window is saved (PersistWindowSize).
  void watchWindowPos(std::stop_token stop);
  // Every 16 ms: one feedback detection step of every channel; each channel
  // whose notches changed is sent to the page as "feedback-update".
  void feedbackLoop(std::stop_token stop);

  base::Clock& clock_;
  std::atomic<bool> mini_{false};       // miniMode: the window shows the mini mixer
  std::atomic<Shell*> shell_{nullptr};  // ctx: stored by OnStartup
  base::SharedSlot<engine::Context> actx;
  base::SharedSlot<engine::Engine> engine;
  // Window geometry applied at start; written only by OnStartup.
  std::int64_t winW = 0, winH = 0, winX = 0, winY = 0;
  bool winPos = false;
  // settings.json's forcePulse as the audio context was opened with it;
  // written only by OnStartup, kept in the file by every save.
  bool forcePulse_ = false;
  std::function<void()> watchStop;                // the watchdog's stop
  CableModules cable_;                            // loaded by RouteSystemAudio
  EditorQueue editors_;                           // started by OnStartup
  SelfTestRuns selfTests_;                        // started by OnStartup only
  std::atomic<bool> autoLoadFailed_{false};       // the remembered preset did not read or apply
  std::atomic<bool> autoLoadUnread_{false};       // ... because it did not read
  std::atomic<bool> startSettled_{false};         // OnStartup opened the audio context or failed to
  std::string startFailure_;                      // written once before startSettled_ is set
  std::atomic<bool> mixerStarted_{false};         // a page asked for the start preset
  AutoEQRun autoEQ_;
  CancelFlag alignCancel_;
  AppControlEngine controlEngine_{*this, clock_};
  ControlServer control_;  // the remote-control server, over controlEngine_
  std::atomic<TrayMenu*> tray_{nullptr};
  Hotkeys hotkeys_;
  KeepAwake awake_;
  // The listening server stays until the keep-awake loop, which asks it
  // whether anyone listens, has stopped (~App).
  WebPublication web_;

  // Stopped by ~App, in the order written there.
  std::jthread watchThread_;
  std::jthread feedbackThread_;
  std::jthread controlStartup_;  // controlStartup: applies control.json once
  std::jthread awakeLoop_;       // awakeLoop: keep-awake every 3 s
  UpdateRuns updates_;           // InstallUpdate's run (uses the shell); leftover removal
};

}  // namespace app
