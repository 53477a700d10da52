// The web view's own folders: its data (HSTS records, local storage) and its
// cache, which WebKit keeps under the program's name in the user's data and
// cache homes.
#pragma once

#include <filesystem>

namespace shell::desktop {

// The program's web data and cache folders, as WebKit names them.
std::filesystem::path web_data_folder();
std::filesystem::path web_cache_folder();

// Makes both folders the owner's alone before the web context first uses
// them: each folder 0700, and what stands in it 0600 (folders 0700), also
// when an earlier start made them under a looser umask; the HSTS record is
// made here, empty and 0600, because SQLite keeps the mode of a database file
// that is there and gives its journals the same.
void keep_web_data_private();

} // namespace shell::desktop
