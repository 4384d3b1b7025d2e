// The settings of the main window's module: where they live in the registry.
#pragma once

#include <string>

namespace scanserver {

// Both keys under HKEY_LOCAL_MACHINE, absolute (leading backslash).
inline constexpr const char* SettingsKey = "\\SOFTWARE\\Brennick\\QuorvixServer";
inline constexpr const char* RunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline constexpr const char* ScannerValue = "Scanner";
inline constexpr const char* DescriptionValue = "Description";
inline constexpr const char* AutoStartValue = "AutoStart";
inline constexpr const char* RunValue = "QuorvixServer";

// The start-up entry for the running program file: its full path in double quotes.
std::string StartupEntryText();

}  // namespace scanserver
