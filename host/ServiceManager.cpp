#include "ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstring>
#include <iostream>

namespace fenk::host {
namespace {

// A lost notification is worth a line on stderr (the journal), never a stop:
// systemd then times the start out on its own and says so.
void Notify(const std::string& state, const std::string& status) {
    const std::string message = state + "\nSTATUS=" + status;
    const int result = sd_notify(0, message.c_str());
    if (result < 0)
        std::cerr << "fenkserver: telling systemd '" << state << "' failed: " << std::strerror(-result)
                  << '\n';
}

}  // namespace

void NotifyReady(const std::string& status) { Notify("READY=1", status); }

void NotifyReloading(const std::string& status) { Notify("RELOADING=1", status); }

void NotifyStopping(const std::string& status) { Notify("STOPPING=1", status); }

}  // namespace fenk::host
