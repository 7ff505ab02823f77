// The floor of the benchmark: the database work of one bench message done by
// a minimal program (prepared statements, one transaction per message, the
// case code under a lock at the end), so the service has a figure to be
// measured against. Prints one JSON line per client count.
//
//   bench_floor --conninfo TEXT --rows T=N,... --updates N --message-bytes N
//               [--kind K] [--clients 1,4,16] [--seconds S] [--warmup N] [--first-number K]
// The floor continues on the same database from call to call, so the
// warm-up is needed once (--warmup 0 afterwards).
#include <atomic>
#include <cstdio>
#include <iostream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "FloorSession.h"
#include "LatencyStats.h"

namespace fenk::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> ReadOptions(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

std::string Option(const std::map<std::string, std::string>& options, const std::string& key,
                   const std::string& dflt) {
    const auto it = options.find("--" + key);
    return it == options.end() ? dflt : it->second;
}

struct TFloorRun {
    const TFloorPlan& plan;
    std::string conninfo;
    int kind;
    double seconds;
    std::atomic<long long> next;
};

void ClientLoop(TFloorRun& run, std::latch& ready, std::latch& go, const Clock::time_point* start,
                TLatencyStats* stats) {
    TFloorSession session(run.plan, run.kind);
    std::string error;
    const bool open = session.Open(run.conninfo, &error);
    ready.count_down();
    go.wait();
    if (!open) {
        stats->AddFailure(error.substr(0, 160));
        return;
    }
    while (std::chrono::duration<double>(Clock::now() - *start).count() < run.seconds) {
        const auto t0 = Clock::now();
        if (session.RunMessage(run.next++, &error)) {
            stats->Add(Clock::now() - t0);
        } else {
            stats->AddFailure(error.substr(0, 160));
        }
    }
}

void RunClients(TFloorRun& run, int clients) {
    std::vector<TLatencyStats> perClient(static_cast<std::size_t>(clients));
    std::latch ready(clients);
    std::latch go(1);
    Clock::time_point start;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(ClientLoop, std::ref(run), std::ref(ready), std::ref(go), &start,
                             &perClient[static_cast<std::size_t>(i)]);
    }
    ready.wait();  // every connection open and prepared: the clock starts
    start = Clock::now();
    go.count_down();
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    TLatencyStats all;
    for (const auto& stats : perClient) all.Merge(stats);
    std::printf(
        "{\"mode\":\"floor\",\"clients\":%d,\"ok\":%zu,\"failed\":%zu,\"failures\":%s,\"seconds\":%.3f,"
        "\"per_second\":%.2f,\"p50_ms\":%.2f,\"p99_ms\":%.2f,\"max_ms\":%.2f}\n",
        clients, all.Count(), all.FailureCount(), all.FailuresJson().c_str(), elapsed,
        static_cast<double>(all.Count()) / elapsed, all.QuantileMs(0.5), all.QuantileMs(0.99), all.MaxMs());
    std::fflush(stdout);
}

int Run(int argc, char** argv) {
    const auto options = ReadOptions(argc, argv);
    std::string error;
    const auto plan =
        TFloorPlan::Parse(Option(options, "rows", ""), std::stoi(Option(options, "updates", "0")),
                          std::stoul(Option(options, "message-bytes", "0")), &error);
    if (!plan) {
        std::cerr << error << "\n";
        return 2;
    }
    TFloorRun run{*plan, Option(options, "conninfo", ""), std::stoi(Option(options, "kind", "3")),
                  std::stod(Option(options, "seconds", "5")),
                  std::stoll(Option(options, "first-number", "1"))};
    // Warm-up on one connection: the tables and indexes hold rows, as in the
    // service's run.
    TFloorSession warmup(*plan, run.kind);
    if (!warmup.Open(run.conninfo, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const long long warmups = std::stoll(Option(options, "warmup", "200"));
    for (long long i = 0; i < warmups; ++i) {
        if (!warmup.RunMessage(run.next++, &error)) {
            std::cerr << "floor warm-up message " << i << ": " << error << "\n";
            return 1;
        }
    }
    std::istringstream counts(Option(options, "clients", "1,4,16"));
    // A count of 0 runs nothing: the call only warms up.
    for (std::string count; std::getline(counts, count, ',');) {
        if (std::stoi(count) > 0) RunClients(run, std::stoi(count));
    }
    return 0;
}

}  // namespace
}  // namespace fenk::bench

int main(int argc, char** argv) {
    try {
        return fenk::bench::Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "bench_floor: " << e.what() << "\n";
        return 1;
    }
}
