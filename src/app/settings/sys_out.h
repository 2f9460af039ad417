// The remembered system output ("sysout.json"): which output was the
// system default before the program routed the system's sound to the
// virtual cable, so that quitting can offer to switch back; the own-output
// test; and the quit question's texts in the sixteen interface languages.
//
// Thread contract: any thread; the file is read and written whole (only the
// routing and quit operations touch it).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The output to go back to: its description and the server's name of it
// (several outputs may share a description).
struct SysOut {
  std::string previous;  // description; empty: nothing remembered
  std::string sink;      // server name; may be empty (older file)
  bool operator==(const SysOut&) const = default;
};

std::filesystem::path sysOutFile();

// A name of the program's own outputs or of the cable input.
bool isSOVOut(std::string_view name);

// The remembered output; empty on a missing, unreadable or invalid file.
SysOut loadSysOut(const std::filesystem::path& file = sysOutFile());
// Writes {"previous", "sink"} (mode 0644); an empty description removes the
// file. Errors are ignored.
void saveSysOut(const SysOut& s, const std::filesystem::path& file = sysOutFile());

// The quit question in one language; "%s" in msg stands for the output.
struct SysOutText {
  std::string_view title, msg, yes, no;
};
// The texts of a language code; English for a code without texts.
const SysOutText& sysOutText(std::string_view code);
// msg with its "%s" replaced by `name`.
std::string sysOutMessage(const SysOutText& t, const std::string& name);

}  // namespace app
