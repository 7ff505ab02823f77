#pragma once
// Tells systemd (Type=notify) how the host is doing. Without NOTIFY_SOCKET in
// the environment, as when started by hand or by a test, every call does nothing.
#include <string>

namespace fenk::host {

// Listening, with the modules loaded: systemd counts the service as started.
void NotifyReady(const std::string& status);
// SIGHUP: files are being loaded again; NotifyReady follows when that is done.
void NotifyReloading(const std::string& status);
// An orderly stop has begun; running requests are being finished.
void NotifyStopping(const std::string& status);

}  // namespace fenk::host
