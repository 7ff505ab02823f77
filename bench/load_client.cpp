// Load client of the benchmark: closed-loop SOAP posts from one thread per
// client on keep-alive connections, or slow-body connections with probe
// calls beside them. Prints one JSON line; the bench script reads it.
//
//   bench_load post --port P --body FILE [--clients N] [--seconds S | --requests N]
//                   [--first-number K] [--action A] [--expect TEXT]
//   bench_load trickle --port P --body FILE --connections N [--interval S]
//                   [--probe-after S] [--probe-seconds S] [--action A]
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "HttpConnection.h"
#include "LatencyStats.h"
#include "MessageTemplate.h"
#include "PlainHttp.h"

namespace fenk::bench {
namespace {

using Clock = std::chrono::steady_clock;
// The path both modes post to. The request head in Trickle and the calls in PostLoop and
// RunTrickle share it.
constexpr const char* kTarget = "/Nb_Olo/soap/IOloService";

// Options as name and value pairs, stored under the name with its dashes, so Text("port") looks up
// "--port". A name given twice keeps the last value.
class TOptions {
public:
    TOptions(int argc, char** argv) {
        // The pairs start at argv[2], because argv[1] is the mode. A last name without a value
        // forms no pair and reads as absent.
        for (int i = 2; i + 1 < argc; i += 2) values_[argv[i]] = argv[i + 1];
    }
    std::string Text(const std::string& key, const std::string& dflt = "") const {
        const auto it = values_.find("--" + key);
        return it == values_.end() ? dflt : it->second;
    }
    // An empty value counts as absent. Text that does not begin with a number makes std::stod
    // throw, which main turns into exit status 1.
    double Number(const std::string& key, double dflt) const {
        const std::string text = Text(key);
        return text.empty() ? dflt : std::stod(text);
    }

private:
    std::map<std::string, std::string> values_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Both modes read the body before they start a thread, so this exception reaches the handler
    // in main.
    if (!in) throw std::runtime_error("cannot read the request body file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A short failure label, so that one kind of failure is one entry.
std::string FailureLabel(const std::string& error) { return error.substr(0, 120); }

// Shared by reference between the PostLoop threads; after construction only next changes. RunPost
// fills it by position, so the order of the fields has to match the initialiser there.
struct TPostRun {
    TMessageTemplate body;
    std::string action;
    std::string expect;
    unsigned short port;
    // Request n of the run is rendered with firstNumber + n, so no two posts of one run get the
    // same number.
    long long firstNumber;
    long long requests;  // 0: run for `seconds`
    double seconds;
    // The index the next free client takes, atomic because the clients draw from it together.
    std::atomic<long long> next{0};
};

// One client: it sends its next post only after the previous one has ended, so at most one request
// per client is under way. stats belongs to this thread alone until it is joined, which is why it
// needs no lock.
void PostLoop(TPostRun& run, std::latch& ready, Clock::time_point* start, TLatencyStats* stats) {
    THttpConnection connection("127.0.0.1", run.port);
    // *start may be read only after this point: RunPost writes it before its own arrival at the
    // latch, and the latch orders that write before the reads below.
    ready.arrive_and_wait();
    for (;;) {
        // With requests = 10 the clients post indexes 0 to 9 between them, and each one stops at
        // the first index of 10 or more that it draws. In a timed run the clock is looked at only
        // between posts, so a post that has begun is always waited for.
        const long long n = run.next++;
        if (run.requests > 0 ? n >= run.requests : SecondsSince(*start) >= run.seconds) break;
        // Rendered before t0, so that building the body does not count as latency.
        std::string body = run.body.Render(run.firstNumber + n);
        std::string error;
        const auto t0 = Clock::now();
        const auto answer = connection.Post(kTarget, run.action, std::move(body), &error);
        const auto latency = Clock::now() - t0;
        // Only answers that pass every check add a latency; failures are counted by label and
        // leave the percentiles alone.
        if (!answer) {
            stats->AddFailure(FailureLabel(error));
        } else if (answer->status != 200) {
            stats->AddFailure("HTTP " + std::to_string(answer->status));
        } else if (const auto code = ReturnText(answer->body); !run.expect.empty() && code != run.expect) {
            // An answer without a return text differs from any expected text and is counted as
            // "answer (none)". An empty --expect switches the comparison off.
            stats->AddFailure("answer " + code.value_or("(none)"));
        } else {
            stats->Add(latency);
        }
    }
}

int RunPost(const TOptions& options) {
    const int clients = static_cast<int>(options.Number("clients", 1));
    TPostRun run{TMessageTemplate(ReadFile(options.Text("body"))),
                 options.Text("action", "urn:OloServiceIntf-IOloService#nb_olo_setolo"),
                 options.Text("expect", "0"),
                 static_cast<unsigned short>(options.Number("port", 0)),
                 static_cast<long long>(options.Number("first-number", 1)),
                 static_cast<long long>(options.Number("requests", 0)),
                 options.Number("seconds", 5)};
    // Sized before the threads start and never resized, because each thread holds a pointer to its
    // element.
    std::vector<TLatencyStats> perClient(static_cast<std::size_t>(clients));
    // One place more than there are clients: the main thread arrives too, which holds all clients
    // back until start is set.
    std::latch ready(clients + 1);
    Clock::time_point start;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(PostLoop, std::ref(run), std::ref(ready), &start,
                             &perClient[static_cast<std::size_t>(i)]);
    }
    // Taken after the threads are created, so their creation is not part of the measured time.
    start = Clock::now();
    ready.arrive_and_wait();
    for (auto& thread : threads) thread.join();
    // Runs until the last client is done. If a 5 second run gets its last answer at 5.2 seconds,
    // the rate is divided by 5.2.
    const double elapsed = SecondsSince(start);
    TLatencyStats all;
    for (const auto& stats : perClient) all.Merge(stats);
    std::printf(
        "{\"mode\":\"post\",\"clients\":%d,\"ok\":%zu,\"failed\":%zu,\"failures\":%s,\"seconds\":%.3f,"
        "\"per_second\":%.2f,\"p50_ms\":%.2f,\"p99_ms\":%.2f,\"max_ms\":%.2f}\n",
        clients, all.Count(), all.FailureCount(), all.FailuresJson().c_str(), elapsed,
        static_cast<double>(all.Count()) / elapsed, all.QuantileMs(0.5), all.QuantileMs(0.99), all.MaxMs());
    // Failed requests do not change the exit status; they are in the JSON line.
    return 0;
}

// --- trickle ----------------------------------------------------------------

struct TTrickleCounts {
    // Written by the trickle thread alone and read after it is joined, so plain counters are
    // enough.
    std::size_t opened = 0;
    std::size_t refused = 0;
    std::size_t closedByServer = 0;
    std::string firstRefusal;
};

// Slow bodies: each connection announces a large body and sends one byte of
// it every interval; a connection the server answers or closes is dropped.
void Trickle(unsigned short port, std::size_t count, double interval, double duration,
             TTrickleCounts* counts) {
    // The head is complete and the body has begun with its first byte. At one more byte per
    // interval the announced 1000000 bytes stay far out of reach, so the server is kept waiting.
    const std::string head = std::string("POST ") + kTarget +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                             "Content-Length: 1000000\r\n\r\n<";
    std::vector<TSocket> sockets;
    for (std::size_t i = 0; i < count; ++i) {
        std::string error;
        auto socket = TSocket::Connect(port, std::chrono::milliseconds(2000), &error);
        // A failed connect and a failed send of the head both count as refused; only the first
        // reason is kept.
        if (socket && socket->SendAll(head)) {
            sockets.push_back(std::move(*socket));
            ++counts->opened;
        } else {
            if (counts->refused++ == 0)
                counts->firstRefusal = socket ? "send of the request head failed" : error;
        }
    }
    // Starts after the last connect, so later than the clock in RunTrickle. The slow connections
    // therefore last until the probe window has closed.
    const auto start = Clock::now();
    while (SecondsSince(start) < duration) {
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        for (auto& socket : sockets) {
            // Closed sockets stay in the list and are skipped, so each one is counted once.
            if (!socket.Open()) continue;
            pollfd probe{socket.Fd(), POLLIN, 0};
            // A time-out of 0 only looks and never waits. An answer, an end of stream and a
            // connection error all make the result positive.
            const bool answered = ::poll(&probe, 1, 0) > 0;
            if (answered || !socket.SendAll("x")) {
                socket.Close();
                ++counts->closedByServer;
            }
        }
    }
}

int RunTrickle(const TOptions& options) {
    const auto port = static_cast<unsigned short>(options.Number("port", 0));
    const auto connections = static_cast<std::size_t>(options.Number("connections", 1200));
    const double interval = options.Number("interval", 2);
    const double probeAfter = options.Number("probe-after", 15);
    const double probeSeconds = options.Number("probe-seconds", 10);
    const std::string body = ReadFile(options.Text("body"));
    const std::string action = options.Text("action", "urn:OloServiceIntf-IOloService#nb_olo_getversie");
    // The client itself needs a handle per connection.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard limit without extra rights.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    TTrickleCounts counts;
    const auto start = Clock::now();
    std::thread trickler(Trickle, port, connections, interval, probeAfter + probeSeconds, &counts);
    TLatencyStats probes;
    // Probing waits until the slow connections have been there for a while. With the defaults it
    // runs from second 15 to second 25.
    std::this_thread::sleep_for(std::chrono::duration<double>(probeAfter));
    while (SecondsSince(start) < probeAfter + probeSeconds) {
        std::string error;
        const auto t0 = Clock::now();
        const auto status = OneShotPost(port, kTarget, action, body, std::chrono::milliseconds(5000), &error);
        const auto latency = Clock::now() - t0;
        if (!status) {
            probes.AddFailure(FailureLabel(error));
        } else if (*status != 200) {
            probes.AddFailure("HTTP " + std::to_string(*status));
        } else {
            probes.Add(latency);
        }
        // The pause keeps the probes a measurement instead of a load of their own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Nothing may read counts before this join.
    trickler.join();
    std::printf(
        "{\"mode\":\"trickle\",\"connections\":%zu,\"opened\":%zu,\"refused\":%zu,\"first_refusal\":%s,"
        "\"closed_by_server\":%zu,\"probe_ok\":%zu,\"probe_failed\":%zu,\"probe_failures\":%s,"
        "\"probe_p50_ms\":%.2f,\"probe_p99_ms\":%.2f,\"probe_max_ms\":%.2f}\n",
        connections, counts.opened, counts.refused, JsonString(counts.firstRefusal).c_str(),
        counts.closedByServer, probes.Count(), probes.FailureCount(), probes.FailuresJson().c_str(),
        probes.QuantileMs(0.5), probes.QuantileMs(0.99), probes.MaxMs());
    return 0;
}

}  // namespace
}  // namespace fenk::bench

int main(int argc, char** argv) {
    // Without a mode the text is empty, matches neither name and ends in the usage line with
    // status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        const fenk::bench::TOptions options(argc, argv);
        if (mode == "post") return fenk::bench::RunPost(options);
        if (mode == "trickle") return fenk::bench::RunTrickle(options);
        std::cerr << "usage: bench_load post|trickle --port P --body FILE ...\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "bench_load " << mode << ": " << e.what() << "\n";
        return 1;
    }
}
