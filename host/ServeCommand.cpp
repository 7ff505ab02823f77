/*
 * Runs the server from start to stop: reads the installation and the host settings, wires modules,
 * metrics, router and server together, then loads the modules, listens, reports readiness and
 * blocks in the server's Run. A start that fails prints its reason on stderr and ends with status
 * 2. After an orderly stop the modules are terminated before the function returns.
 */
#include "ServeCommand.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "HttpServer.h"
#include "ModuleTable.h"
#include "RequestRouter.h"
#include "ServiceManager.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/IniFile.h"

namespace fenk::host {
namespace {

constexpr const char* kIniFileName = "FENK.INI";

int StartFailure(const std::string& what, const std::string& why) {
    std::cerr << "fenkserver: cannot start: " << what << ": " << why << '\n';
    return 2;
}

// The configuration's own texts name the file already.
int StartFailure(const std::string& message) {
    std::cerr << "fenkserver: cannot start: " << message << '\n';
    return 2;
}

// The installation as FENK.INI describes it; nullptr after reporting why not.
std::shared_ptr<const TConfigurationData> ReadInstallation(const std::string& iniPath) {
    if (!std::filesystem::exists(iniPath)) {
        StartFailure(iniPath, "file not found");
        return nullptr;
    }
    TConfiguration& configuration = TConfiguration::Instance();
    const bool usable = configuration.ReadConfiguration(kIniFileName);
    // Taken even when the configuration is unusable, because the snapshot's Error then holds the
    // reason to print.
    auto data = configuration.Snapshot();
    if (!usable) {
        StartFailure(data->Error.empty() ? iniPath + ": no usable service entry" : data->Error);
        return nullptr;
    }
    for (const std::string& skipped : data->SkippedServices)
        std::cerr << "fenkserver: service entry left out: " << skipped << '\n';
    return data;
}

bool ReadSettings(const std::string& iniPath, const TCommandLine& line, THostSettings* settings) {
    TIniFile ini;
    std::string error;
    // A non-empty error is what marks failure below, so a ReadHostSettings that fails without a
    // text gets a general one here.
    if (!ini.LoadFromFile(iniPath))
        error = "cannot be read";
    else if (!ReadHostSettings(ini, settings, &error) && error.empty())
        error = "unusable [FenkServer] section";
    if (!error.empty()) {
        StartFailure(iniPath, error);
        return false;
    }
    // Applied after the file has been read, so an address or port from the command line wins.
    if (line.listen) settings->listenAddress = *line.listen;
    if (line.port) settings->port = *line.port;
    return true;
}

}  // namespace

int RunServer(const std::string& homeDir, const TCommandLine& line) {
    // Comes before ReadInstallation, which passes ReadConfiguration the bare file name without a
    // directory. The path below is joined without a separator, so homeDir must end in one.
    SetProgramDir(homeDir);
    const std::string iniPath = homeDir + kIniFileName;
    const auto installation = ReadInstallation(iniPath);
    THostSettings settings;
    if (!installation || !ReadSettings(iniPath, line, &settings)) return 2;

    // Declared before the server, so they outlive its worker threads.
    TModuleTable modules;
    THostMetrics metrics;
    TRequestRouter router(modules, metrics, settings);
    THttpServer server(settings, [&router](THostRequest& request) { return router.Handle(request); });
    // Metrics and server refer to each other: the server's handler reaches metrics through the
    // router, and metrics asks the server for its figures. The server is destroyed first, so Stats
    // must not be asked for after that.
    metrics.SetServerStats([&server] { return server.Stats(); });

    const TModuleStartInfo startInfo{homeDir, static_cast<unsigned>(settings.workerThreads),
                                     settings.listenAddress, settings.port};
    // Modules load before Listen, so no request can arrive while the table is still being filled.
    // One loaded module is enough to go on; only an empty table stops the start.
    modules.LoadAll(installation->Services, startInfo);
    if (modules.Empty()) {
        std::string why = "none of the configured service modules could be loaded";
        for (const std::string& failure : modules.Failures()) why += "; " + failure;
        return StartFailure(iniPath, why);
    }
    std::string error;
    if (!server.Listen(settings.listenAddress, settings.port, &error)) return StartFailure(iniPath, error);
    std::cerr << "fenkserver: home " << homeDir << ", " << modules.Size() << " module(s), "
              << settings.workerThreads << " worker threads\n"
              << "fenkserver: listening on " << server.Endpoint() << std::endl;
    // Set before readiness is reported and Run begins, so a stop request finds the handler in
    // place.
    server.OnStopRequested([] { NotifyStopping("finishing running requests"); });
    NotifyReady("listening on " + server.Endpoint() + ", " + std::to_string(modules.Size()) + " module(s)");

    if (server.Run() == THttpServer::TStopResult::RequestsStillRunning) {
        std::cerr << "fenkserver: requests still running after " << settings.shutdownTimeout.count()
                  << " s; exiting without waiting for them" << std::endl;
        // _Exit skips TerminateAll and the destructors, which would otherwise take modules, router
        // and metrics away from worker threads still using them.
        std::_Exit(1);
    }
    modules.TerminateAll();
    std::cerr << "fenkserver: stopped" << std::endl;
    return 0;
}

}  // namespace fenk::host
