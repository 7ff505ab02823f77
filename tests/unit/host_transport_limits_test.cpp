// The host's transport rules that need no network: body framing, body pace,
// the admission gate and the [FenkServer] limit settings.
#include <gtest/gtest.h>

#include "BodyPace.h"
#include "HostSettings.h"
#include "MessageFraming.h"
#include "TrafficGate.h"

namespace fenk::host {
namespace {

// One request head reduced to what framing depends on. The version is 11 for HTTP/1.1 and 10 for
// HTTP/1.0, and an entry of transferEncodings can itself be a list: {"gzip, chunked"} and {"gzip",
// "chunked"} must be judged alike.
struct FramingCase {
    unsigned version;
    std::vector<std::string_view> transferEncodings;
    bool hasContentLength;
    int status;  // 0: accepted
};

// Chunked is accepted only on HTTP/1.1, alone, once and without Content-Length. Another coding
// before a final chunked gives 501, as the body's end is clear but the coding is not supported;
// the other shapes give 400.
TEST(MessageFraming, RefusesEveryAmbiguousShape) {
    const std::vector<FramingCase> cases = {
        {11, {}, false, 0},
        {11, {}, true, 0},
        {11, {"chunked"}, false, 0},
        {11, {"Chunked"}, false, 0},
        {11, {"chunked, identity"}, false, 400},
        {11, {"gzip"}, false, 400},
        {11, {"identity"}, false, 400},
        {11, {"chunked"}, true, 400},
        {11, {"chunked", "chunked"}, false, 400},
        {11, {"chunked,chunked"}, false, 400},
        {11, {" , "}, false, 400},
        {10, {"chunked"}, false, 400},
        {11, {"gzip, chunked"}, false, 501},
        {11, {"gzip", "chunked"}, false, 501},
        // chunked takes no parameters: with one it is not the chunked a proxy would read.
        {11, {"chunked;q=1"}, false, 400},
        {11, {"Chunked ; q=1"}, false, 400},
        {11, {"gzip;level=9, chunked"}, false, 501},
    };
    for (const auto& c : cases) {
        const auto fault = CheckFraming(c.version, c.transferEncodings, c.hasContentLength);
        // Only the first entry goes into the message, so {"gzip", "chunked"} is reported as gzip.
        const std::string shape =
            c.transferEncodings.empty() ? "(none)" : std::string(c.transferEncodings[0]);
        EXPECT_EQ(fault ? fault->status : 0, c.status) << shape << " HTTP/1." << c.version % 10;
        if (fault) {
            EXPECT_FALSE(fault->reason.empty());
        }
    }
}

TEST(BodyPace, GraceThenEachByteBuysTimeUpToTheTimeout) {
    // The start time is handed in and deadlines are computed from it, so the test compares exact
    // times without waiting.
    const auto start = TBodyPace::TClock::now();
    TBodyPace pace(start, std::chrono::seconds(5), 1000, std::chrono::seconds(300));
    EXPECT_EQ(pace.Deadline(), start + std::chrono::seconds(5));
    pace.Received(500);
    // 500 bytes at 1000 bytes a second buy half a second on top of the 5 seconds of grace.
    EXPECT_EQ(pace.Deadline(), start + std::chrono::milliseconds(5500));
    pace.Received(1ull << 40);  // far more than the time-out allows for
    EXPECT_EQ(pace.Deadline(), start + std::chrono::seconds(300));

    // A rate of 0 switches the pace rule off: the full time-out holds from the start, without a
    // byte received.
    TBodyPace unlimited(start, std::chrono::seconds(5), 0, std::chrono::seconds(300));
    EXPECT_EQ(unlimited.Deadline(), start + std::chrono::seconds(300));
}

TEST(TrafficGate, ConnectionsPastTheLimitAreRefusedThenDropped) {
    // Two connections may be served and one more may be held to be told it is refused; a fourth
    // gets no slot at all.
    TTrafficGate gate({2, 1, 10, 1000});
    auto a = gate.Admit();
    auto b = gate.Admit();
    auto refused = gate.Admit();
    const auto dropped = gate.Admit();
    ASSERT_TRUE(a && b && refused);
    EXPECT_EQ(refused->Kind(), TConnectionSlot::TKind::Refuse);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(gate.Snapshot().connectionsOpen, 2u);
    // Counts both the connection that got a refusing slot and the one dropped without a slot. The
    // open count above covers only the two being served.
    EXPECT_EQ(gate.Snapshot().connectionsRefused, 2u);
    // Frees a serving slot while the refused connection still holds its own, so the next one is
    // served.
    a.reset();
    auto again = gate.Admit();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Kind(), TConnectionSlot::TKind::Serve);
}

TEST(TrafficGate, OneAddressHoldsAtMostItsShareAndGetsItBack) {
    // Three connections in all, two refusing slots and at most two connections per address. The
    // second refusing slot is needed because refused is kept while full is asked for.
    TTrafficGate gate({3, 2, 10, 1000, 2});
    auto a = gate.Admit("10.0.0.1");
    auto b = gate.Admit("10.0.0.1");
    auto refused = gate.Admit("10.0.0.1");
    ASSERT_TRUE(a && b && refused);
    EXPECT_EQ(refused->Refusal(), TConnectionSlot::TRefusal::Address);
    auto other = gate.Admit("10.0.0.2");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Kind(), TConnectionSlot::TKind::Serve);
    // Every slot taken: refused for the limit of all, and its address not counted.
    auto full = gate.Admit("10.0.0.3");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Refusal(), TConnectionSlot::TRefusal::Full);
    other.reset();
    full.reset();
    auto third = gate.Admit("10.0.0.3");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Kind(), TConnectionSlot::TKind::Serve);
    third.reset();
    {
        TConnectionSlot moved = std::move(*a);  // a moved slot gives its share back once
    }
    a.reset();
    auto again = gate.Admit("10.0.0.1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Kind(), TConnectionSlot::TKind::Serve);
    // Here b and again hold both shares of the address. Had the moved-from slot given its share
    // back a second time, this connection would be served.
    EXPECT_EQ(gate.Admit("10.0.0.1")->Refusal(), TConnectionSlot::TRefusal::Address);
    EXPECT_EQ(gate.Admit()->Kind(), TConnectionSlot::TKind::Serve);  // not counted: a trusted proxy
}

TEST(TrafficGate, QueueAndFlightCountsFollowTheTickets) {
    TTrafficGate gate({10, 1, 2, 1000});
    auto first = gate.Queue();
    auto second = gate.Queue();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(gate.Queue());
    // Moves the request from the queued count to the in-flight count, which frees a place in the
    // queue of two.
    first->Start();
    EXPECT_EQ(gate.Snapshot().requestsQueued, 1u);
    EXPECT_EQ(gate.Snapshot().requestsInFlight, 1u);
    EXPECT_TRUE(gate.Queue());  // the started one left the queue; this one is dropped at once
    // A started ticket lowers the in-flight count when it goes; second was never started and
    // lowers the queued count.
    first.reset();
    second.reset();
    const TServerStats stats = gate.Snapshot();
    EXPECT_EQ(stats.requestsQueued, 0u);
    EXPECT_EQ(stats.requestsInFlight, 0u);
    EXPECT_EQ(stats.requestsRefused, 1u);
}

TEST(TrafficGate, BodyBytesAreHeldUntilReleasedAndNeverPastTheBudget) {
    TTrafficGate gate({10, 1, 10, 1000});
    TBodyReservation a(gate);
    TBodyReservation b(gate);
    EXPECT_TRUE(a.GrowTo(600));
    // 600 + 500 would pass the budget of 1000. The refused request leaves the counts alone, so 400
    // still fits on the next line.
    EXPECT_FALSE(b.GrowTo(500));
    EXPECT_TRUE(b.GrowTo(400));
    EXPECT_EQ(gate.Snapshot().bodyBytesInFlight, 1000u);
    // Added to the 1000 in use, the largest 64-bit number would wrap round to 999 and seem to fit.
    EXPECT_FALSE(b.GrowTo(~0ull));  // no overflow into a small number
    {
        // The move itself changes no count. At the end of the block the 600 bytes go back once,
        // and the emptied a has nothing left to return.
        TBodyReservation moved = std::move(a);
        EXPECT_EQ(gate.Snapshot().bodyBytesInFlight, 1000u);
    }
    EXPECT_EQ(gate.Snapshot().bodyBytesInFlight, 400u);
    b.Release();
    EXPECT_EQ(gate.Snapshot().bodyBytesInFlight, 0u);
}

// Success and an empty error must go together, so the caller has to pass an empty string: text
// left from an earlier failure would make a good read fail here. The settings are returned after a
// failed read too.
THostSettings Read(const std::string& text, std::string* error) {
    TIniFile ini;
    ini.LoadFromText(text);
    THostSettings settings;
    const bool read = ReadHostSettings(ini, &settings, error);
    EXPECT_EQ(read, error->empty()) << *error;
    return settings;
}

TEST(HostSettings, TrafficLimitsHaveDefaultsAndNamedErrors) {
    std::string error;
    const THostSettings defaults = Read("[FenkServer]\nWorkerThreads=40\n", &error);
    EXPECT_FALSE(defaults.maxConnections);
    EXPECT_EQ(defaults.bodyGrace.count(), 5);
    EXPECT_EQ(defaults.minBodyBytesPerSecond, 1024u);
    EXPECT_EQ(defaults.maxBodyBytesInFlight, 256ull << 20);
    // Not set in the text, so it follows from the 40 worker threads: four waiting requests for
    // each.
    EXPECT_EQ(defaults.QueuedRequestsLimit(), 160);
    EXPECT_FALSE(defaults.tls.Enabled());
    EXPECT_FALSE(defaults.maxConnectionsPerAddress);
    EXPECT_EQ(defaults.firstHeaderTimeout.count(), 10);

    const THostSettings set = Read(
        "[FenkServer]\nMaxConnections=7\nBodyGraceSeconds=2\nMinBodyBytesPerSecond=0\nMaxQueuedRequests=3\n"
        "MaxConnectionsPerAddress=5\nFirstHeaderTimeout=3\n",
        &error);
    EXPECT_EQ(set.maxConnectionsPerAddress, 5);
    EXPECT_EQ(set.firstHeaderTimeout.count(), 3);
    EXPECT_EQ(set.maxConnections, 7);
    // Zero is a valid setting here, unlike for the limits below, and is kept as zero.
    EXPECT_EQ(set.minBodyBytesPerSecond, 0u);
    EXPECT_EQ(set.QueuedRequestsLimit(), 3);

    for (const char* bad :
         {"MaxConnections=0", "MaxQueuedRequests=many", "MaxBodyBytesInFlight=0", "BodyGraceSeconds=0",
          "MinBodyBytesPerSecond=-1", "MaxConnectionsPerAddress=0", "FirstHeaderTimeout=0"}) {
        error.clear();
        Read(std::string("[FenkServer]\n") + bad + "\n", &error);
        // The message has to quote key and value as written, so that the line can be found in the
        // file.
        EXPECT_NE(error.find(bad), std::string::npos) << bad << ": " << error;
    }
}

}  // namespace
}  // namespace fenk::host
