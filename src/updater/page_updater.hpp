// The updater service's commands for the pages: "check" asks the endpoint
// for the release on offer, "download_and_install" installs the release a
// check offered, reporting progress on a channel, and points the process
// service's restart at the new program.
#pragma once

#include <shell/app.hpp>
#include <shell/service.hpp>

namespace morvantix {

bool handle_updater_command(shell::App& app, shell::AdmittedCall const& admitted, shell::Invoke& call);

// When the updater service starts: the files of installs that a crash or a
// kill interrupted are removed.
void tidy_install_folder(shell::App& app);

} // namespace morvantix
