/*
 * Turns a browser key code into the XKB name of the same physical key by looking it up in a fixed
 * table of 96 code and name pairs, searched front to back. The table is constexpr and every entry
 * is a string literal, so the lookup needs no setup and no lock. Anything not in the table comes
 * back empty.
 */
#include "platform/desktop/x11_key_names.h"

#include <array>
#include <utility>

namespace desktop {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// 96 keys: navigation, numpad operators, punctuation, letters, digits,
// numpad digits and F1..F24 without F12.
constexpr std::array<Pair, 96> kKeys{{
    {"Space", "SPCE"},          {"PageUp", "PGUP"},        {"PageDown", "PGDN"},
    {"End", "END"},             {"Home", "HOME"},          {"ArrowLeft", "LEFT"},
    {"ArrowUp", "UP"},          {"ArrowRight", "RGHT"},    {"ArrowDown", "DOWN"},
    {"Insert", "INS"},          {"Delete", "DELE"},        {"NumpadMultiply", "KPMU"},
    {"NumpadAdd", "KPAD"},      {"NumpadSubtract", "KPSU"}, {"NumpadDecimal", "KPDL"},
    {"NumpadDivide", "KPDV"},   {"Semicolon", "AC10"},     {"Equal", "AE12"},
    {"Comma", "AB08"},          {"Minus", "AE11"},         {"Period", "AB09"},
    {"Slash", "AB10"},          {"Backquote", "TLDE"},     {"BracketLeft", "AD11"},
    {"Backslash", "BKSL"},      {"BracketRight", "AD12"},  {"Quote", "AC11"},
    {"KeyA", "AC01"},           {"KeyB", "AB05"},          {"KeyC", "AB03"},
    {"KeyD", "AC03"},           {"KeyE", "AD03"},          {"KeyF", "AC04"},
    {"KeyG", "AC05"},           {"KeyH", "AC06"},          {"KeyI", "AD08"},
    {"KeyJ", "AC07"},           {"KeyK", "AC08"},          {"KeyL", "AC09"},
    {"KeyM", "AB07"},           {"KeyN", "AB06"},          {"KeyO", "AD09"},
    {"KeyP", "AD10"},           {"KeyQ", "AD01"},          {"KeyR", "AD04"},
    {"KeyS", "AC02"},           {"KeyT", "AD05"},          {"KeyU", "AD07"},
    {"KeyV", "AB04"},           {"KeyW", "AD02"},          {"KeyX", "AB02"},
    {"KeyY", "AD06"},           {"KeyZ", "AB01"},          {"Digit0", "AE10"},
    {"Digit1", "AE01"},         {"Digit2", "AE02"},        {"Digit3", "AE03"},
    {"Digit4", "AE04"},         {"Digit5", "AE05"},        {"Digit6", "AE06"},
    {"Digit7", "AE07"},         {"Digit8", "AE08"},        {"Digit9", "AE09"},
    {"Numpad0", "KP0"},         {"Numpad1", "KP1"},        {"Numpad2", "KP2"},
    {"Numpad3", "KP3"},         {"Numpad4", "KP4"},        {"Numpad5", "KP5"},
    {"Numpad6", "KP6"},         {"Numpad7", "KP7"},        {"Numpad8", "KP8"},
    {"Numpad9", "KP9"},         {"F1", "FK01"},            {"F2", "FK02"},
    {"F3", "FK03"},             {"F4", "FK04"},            {"F5", "FK05"},
    {"F6", "FK06"},             {"F7", "FK07"},            {"F8", "FK08"},
    {"F9", "FK09"},             {"F10", "FK10"},           {"F11", "FK11"},
    {"F13", "FK13"},            {"F14", "FK14"},           {"F15", "FK15"},
    {"F16", "FK16"},            {"F17", "FK17"},           {"F18", "FK18"},
    {"F19", "FK19"},            {"F20", "FK20"},           {"F21", "FK21"},
    {"F22", "FK22"},            {"F23", "FK23"},           {"F24", "FK24"},
}};

}  // namespace

// The scan is linear over all 96 entries and the comparison is exact and case-sensitive, so "keya"
// or "KeyA " finds nothing. The view returned points into string literals, so it stays valid for
// the whole run of the program.
std::string_view xkbKeyName(std::string_view browserCode) {
  // The first entry whose code matches wins, and its XKB name is returned as it stands.
  for (const auto& [code, name] : kKeys)
    if (code == browserCode) return name;
  // An empty view means the key is unsupported, for example "F12" or "Enter". Callers must test
  // empty() rather than look at the text.
  return {};
}

}  // namespace desktop
