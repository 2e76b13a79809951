#pragma once

// Where the plug-ins keep the user's files: the configuration folder
// ($XDG_CONFIG_HOME, default ~/.config, then "KIRVO/Meter") and the Documents folder
// ($XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/Documents). Read from the environment at each call.

#include <string>

namespace kirvo::files {

std::string userConfigFolder(); ///< "<config>/KIRVO/Meter"
std::string documentsFolder();  ///< without a trailing "/"
std::string layoutBankFile();   ///< "<Documents>/KIRVO/Meter Layouts/Layouts.json"
std::string editorSizeFile();   ///< "<config>/KIRVO/Meter/Analyzer UI.settings"

} // namespace kirvo::files
