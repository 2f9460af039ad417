#include "app/ops/bindings.h"

#include "app/app.h"
#include "app/bridge/dispatch.h"

#include <cstddef>
#include <utility>

namespace app {

void BindOperations(Dispatch& d, App& a) {
  d.Bind("GetCurrentVersion", &App::GetCurrentVersion);
  d.Bind("AudioStatus", a, &App::AudioStatus);

  // Mixer: value + error, or error alone; all need the engine.
  d.Bind("AddChannel", a, &App::AddChannel);
  d.Bind("UpdateChannel", a, &App::UpdateChannel);
  d.Bind("RemoveChannel", a, &App::RemoveChannel);
  d.Bind("SetBus", a, &App::SetBus);
  d.Bind("RemoveBus", a, &App::RemoveBus);
  d.Bind("Levels", a, &App::Levels);
  d.Bind("ResetXruns", a, &App::ResetXruns);
  d.Bind("WarmupRestart", a, &App::WarmupRestart);
  d.Bind("SetEcoMode", a, &App::SetEcoMode);
  d.Bind("PowerState", a, &App::PowerState);

  // Cue output and pre-fader listening: all need the engine.
  d.Bind("SetCue", a, &App::SetCue);
  d.Bind("SetChannelPFL", a, &App::SetChannelPFL);
  d.Bind("ClearPFL", a, &App::ClearPFL);

  // Measurements: errors, or the empty value without a block; all need the engine.
  d.Bind("SetRTA", a, &App::SetRTA);
  d.Bind("RTALevels", a, &App::RTALevels);
  d.Bind("SetLoudness", a, &App::SetLoudness);
  d.Bind("ResetLoudness", a, &App::ResetLoudness);
  d.Bind("SetFeedback", a, &App::SetFeedback);
  d.Bind("ClearFeedback", a, &App::ClearFeedback);
  d.Bind("FeedbackNotches", a, &App::FeedbackNotches);
  d.Bind("FeedbackState", a, &App::FeedbackState);

  // Automatic equalisation, microphone calibration and alignment: long
  // calls that send progress events; the cancels answer nothing.
  d.Bind("RunAutoEQ", a, &App::RunAutoEQ);
  d.Bind("CancelAutoEQ", a, &App::CancelAutoEQ);
  d.Bind("LoadMicCalibration", a, &App::LoadMicCalibration);
  d.Bind("ClearMicCalibration", a, &App::ClearMicCalibration);
  d.Bind("MeasureAlignment", a, &App::MeasureAlignment);
  d.Bind("CancelAlign", a, &App::CancelAlign);

  // Devices and platform answers
  d.Bind("ListOutputDevices", a, &App::ListOutputDevices);
  d.Bind("ListInputDevices", a, &App::ListInputDevices);
  d.Bind("TapSupported", &App::TapSupported);
  d.Bind("DeviceOutputVolume", &App::DeviceOutputVolume);
  d.Bind("SetDeviceOutputVolume", &App::SetDeviceOutputVolume);
  d.Bind("DeviceOutputVolumeAt", &App::DeviceOutputVolumeAt);
  d.Bind("SetDeviceOutputVolumeAt", &App::SetDeviceOutputVolumeAt);
  d.Bind("Platform", &App::Platform);

  // Application capture and system output routing.
  d.Bind("ListSCKApps", a, &App::ListSCKApps);
  d.Bind("SCKSupported", &App::SCKSupported);
  d.Bind("SCKRequestAccess", &App::SCKRequestAccess);
  d.Bind("RouteSystemAudio", a, &App::RouteSystemAudio);
  d.Bind("QuitApp", a, &App::QuitApp);

  // Settings files and window geometry
  d.Bind("GetAudioSettings", a, &App::GetAudioSettings);
  d.Bind("ApplyAudioSettings", a, &App::ApplyAudioSettings);
  d.Bind("PersistWindowSize", a, &App::PersistWindowSize);
  d.Bind("ResizeWindow", a, &App::ResizeWindow);
  d.Bind("SetUILanguage", a, &App::SetUILanguage);

  // Presets and the Companion file: a cancelled dialog answers the empty
  // value; AutoLoadPreset and RunningMixer answer null instead of an error.
  d.Bind("SavePreset", a, &App::SavePreset);
  d.Bind("LoadPreset", a, &App::LoadPreset);
  d.Bind("SavePresetQuick", a, &App::SavePresetQuick);
  d.Bind("AutoLoadPreset", a, &App::AutoLoadPreset);
  d.Bind("RunningMixer", a, &App::RunningMixer);
  d.Bind("ClearMixer", a, &App::ClearMixer);
  d.Bind("SaveCompanionConfig", a, &App::SaveCompanionConfig);

  // Equaliser files: a cancelled dialog answers the empty value.
  d.Bind("ImportEQFile", a, &App::ImportEQFile);
  d.Bind("ExportEQFile", a, &App::ExportEQFile);
  d.Bind("ImportPEQFile", a, &App::ImportPEQFile);
  d.Bind("ExportPEQFile", a, &App::ExportPEQFile);
  d.Bind("PEQResponse", a, &App::PEQResponse);
  d.Bind("ExportIR", a, &App::ExportIR);

  // Network switch: yes/no, false without the engine
  d.Bind("NetEnabled", a, &App::NetEnabled);
  d.Bind("SetNetEnabled", a, &App::SetNetEnabled);
  d.Bind("NetStreams", a, &App::NetStreams);
  d.Bind("NetOutputs", a, &App::NetOutputs);
  // Network status and peers: null when empty, off or without the engine
  d.Bind("NetInputs", a, &App::NetInputs);
  d.Bind("NetPeers", a, &App::NetPeers);
  d.Bind("SetNetPeers", a, &App::SetNetPeers);

  // Browser listening: never fail; WebQR answers "" for text it cannot encode.
  d.Bind("WebStatus", a, &App::WebStatus);
  d.Bind("WebSettings", a, &App::GetWebSettings);
  d.Bind("SetWebSettings", a, &App::SetWebSettings);
  d.Bind("WebQR", &App::WebQR);
  d.Bind("InstallWebCodecs", a, &App::InstallWebCodecs);

  // Effect chains and plug-ins: SetEffectSlot answers a text; the others
  // need the engine and answer the empty value for an empty slot.
  d.Bind("ScanClapPlugins", &App::ScanClapPlugins);
  d.Bind("OpenEffectGUI", a, &App::OpenEffectGUI);
  d.Bind("CloseEffectGUI", a, &App::CloseEffectGUI);
  d.Bind("SetEffectSlot", a, &App::SetEffectSlot);
  d.Bind("EffectState", a, &App::EffectState);
  d.Bind("SetEffectState", a, &App::SetEffectState);
  d.Bind("GetEffectParams", a, &App::GetEffectParams);
  d.Bind("SetEffectParam", a, &App::SetEffectParam);
  d.Bind("EffectHasGUI", a, &App::EffectHasGUI);
  d.Bind("EffectParamText", a, &App::EffectParamText);
  // Airwindows Consolidated algorithm: texts, empty for an empty slot / success
  d.Bind("AirwindowsAlgorithm", a, &App::AirwindowsAlgorithm);
  d.Bind("SetAirwindowsAlgorithm", a, &App::SetAirwindowsAlgorithm);
  // Effect pack: the installed module's path, or the error text
  d.Bind("InstallFXPack", &App::InstallFXPack);

  // Updates: {version, url} or null
  d.Bind("CheckForUpdate", &App::CheckForUpdate);
  d.Bind("InstallUpdate", a, &App::InstallUpdate);

  // Remote control: the status, never an error
  d.Bind("GetControlInfo", a, &App::GetControlInfo);
  d.Bind("SetControlSettings", a, &App::SetControlSettings);

  // Global hotkeys: the statuses, never an error
  d.Bind("SetHotkeys", a, &App::SetHotkeys);
  d.Bind("SuspendHotkeys", a, &App::SuspendHotkeys);

  // Keep-awake: the state, never an error
  d.Bind("GetAwake", a, &App::GetAwake);
  d.Bind("SetAwakeManual", a, &App::SetAwakeManual);
  d.Bind("SetAwakeAuto", a, &App::SetAwakeAuto);

  // Window modes
  d.Bind("ShowMixer", a, &App::ShowMixer);
  d.Bind("ShowMiniMixer", a, &App::ShowMiniMixer);
  d.Bind("HideWindow", a, &App::HideWindow);
  d.Bind("IsMiniMode", a, &App::IsMiniMode);

  // Operations that set one state of one target, with the number of leading
  // arguments that name the target: the page sends them without waiting,
  // and quick changes (PEAK, LUFS, PEAK) must leave the last one in force.
  // Whole strip records are kept in order by the page (one in flight each).
  static constexpr std::pair<const char*, std::size_t> kOrdered[] = {
      {"SetChannelPFL", 1}, {"SetRTA", 2}, {"SetLoudness", 2}, {"SetFeedback", 1},
      {"SetEffectSlot", 3}, {"SetEffectState", 3}, {"SetEffectParam", 4}, {"SetAirwindowsAlgorithm", 3},
      {"SetEcoMode", 0}, {"ApplyAudioSettings", 0}, {"SetUILanguage", 0}, {"ResizeWindow", 0},
      {"SetNetEnabled", 0}, {"SetNetPeers", 0}, {"SetWebSettings", 0}, {"SetControlSettings", 0},
      {"SetHotkeys", 0}, {"SuspendHotkeys", 0}, {"SetAwakeManual", 0}, {"SetAwakeAuto", 0},
      {"SetDeviceOutputVolume", 1}, {"SetDeviceOutputVolumeAt", 2},
  };
  for (const auto& [name, targetArgs] : kOrdered) d.Ordered(name, targetArgs);

  // The names the page may call, so it can disable controls whose back end
  // this build does not have. Answered from the finished table.
  d.Add("Operations", [&d](const nlohmann::json&) -> CallResult { return nlohmann::ordered_json(d.names()); });
}

}  // namespace app
