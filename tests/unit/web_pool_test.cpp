// The web module pool behind the application: on-demand creation, the limit of
// concurrent modules, and modules coming back after every kind of failure.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "web/WebApplication.h"

namespace fenk::platform {
namespace {

// Blocks every request on "/wait" until released; "/throw" raises.
class TGate {
public:
    // The arrival is counted and announced under the lock before the wait, so WaitForWaiting can
    // tell that a request really is inside its handler. Once the gate is open, later callers pass
    // straight through.
    void WaitOpen() {
        std::unique_lock lock(m_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // waiting_ counts arrivals and never goes down, so this means that at least n requests have
    // reached the gate so far, not that n are still held there.
    void WaitForWaiting(int n) {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }

private:
    // Guards waiting_ and open_. Both kinds of waiter share the one condition variable, which is
    // why changes are announced with notify_all.
    std::mutex m_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

class TTestModule : public TWebModule {
public:
    // The handler keeps a reference to the gate, so the gate has to outlive the module. The tests
    // therefore declare it before the application.
    explicit TTestModule(TGate& gate) {
        AddDispatcher("wait*", "", [&gate](const TWebRequest&, TWebResponse& r) {
            gate.WaitOpen();
            r.Content = "done";
        });
        // The text contains markup so that a test can see it escaped in the error page.
        AddDispatcher("throw", "",
                      [](const TWebRequest&, TWebResponse&) { throw std::runtime_error("kapot <b>"); });
        AddDispatcher("soap*", "POST", [](const TWebRequest&, TWebResponse& r) { r.Content = "soap"; });
        SetDefaultAction([](const TWebRequest&, TWebResponse& r) { r.Content = "default"; });
    }
};

TWebRequest Request(std::string path, std::string method = "GET") {
    TWebRequest request;
    request.PathInfo = std::move(path);
    request.Method = std::move(method);
    return request;
}

// The requests come one after the other, so the module is back in the pool before the second one
// asks for it and the count stays at 1.
TEST(WebApplication, ModulesAreMadeOnDemandAndReused) {
    TGate gate;
    std::atomic<int> made{0};
    TWebApplication app([&] {
        ++made;
        return std::make_unique<TTestModule>(gate);
    });
    EXPECT_EQ(made, 0);
    EXPECT_EQ(app.HandleRequest(Request("/")).Content, "default");
    EXPECT_EQ(app.HandleRequest(Request("/x")).Content, "default");
    EXPECT_EQ(made, 1);
    EXPECT_EQ(app.Pool().FreeCount(), 1u);
    EXPECT_EQ(app.Pool().ActiveCount(), 0u);
}

// The path is matched without its leading slash, and path and method both without regard to case:
// "/SOAP" with "post" meets the pattern soap*. The pattern holds from the start of the path, so
// "/xsoap" goes to the default action, as does a GET.
TEST(WebApplication, RoutesByPathAndMethod) {
    TGate gate;
    TWebApplication app([&] { return std::make_unique<TTestModule>(gate); });
    EXPECT_EQ(app.HandleRequest(Request("/soap/IOloService", "POST")).Content, "soap");
    EXPECT_EQ(app.HandleRequest(Request("/SOAP", "post")).Content, "soap");
    EXPECT_EQ(app.HandleRequest(Request("/soap/IOloService", "GET")).Content, "default");
    EXPECT_EQ(app.HandleRequest(Request("/xsoap", "POST")).Content, "default");
    EXPECT_EQ(app.HandleRequest(Request("", "POST")).Content, "default");
}

TEST(WebApplication, TheRequestBeyondTheLimitIsRefusedUntilAModuleIsFree) {
    TGate gate;
    TWebApplication app([&] { return std::make_unique<TTestModule>(gate); });
    std::vector<std::thread> busy;
    // Sized before the threads start. Each thread writes its own element, so no lock is needed as
    // long as the vector does not grow.
    std::vector<TWebResponse> answers(kMaxActiveWebModules);
    for (std::size_t i = 0; i < kMaxActiveWebModules; ++i)
        busy.emplace_back([&, i] { answers[i] = app.HandleRequest(Request("/wait")); });
    // Without this wait the next request could be served while some threads had not yet taken
    // their module.
    gate.WaitForWaiting(static_cast<int>(kMaxActiveWebModules));

    // "/" would be answered at once by the default action, so a 500 here can only come from the
    // limit.
    auto refused = app.HandleRequest(Request("/"));
    EXPECT_EQ(refused.StatusCode, 500);
    EXPECT_EQ(refused.Content, "Maximum number of concurrent connections exceeded.  Please try again later");

    // The gate opens before the joins; the other way round the threads would wait for it for ever.
    gate.Open();
    for (auto& t : busy) t.join();
    for (const auto& a : answers) EXPECT_EQ(a.Content, "done");
    EXPECT_EQ(app.Pool().ActiveCount(), 0u);
    EXPECT_EQ(app.Pool().FreeCount(), kMaxActiveWebModules);
    EXPECT_EQ(app.HandleRequest(Request("/")).StatusCode, 200);
}

// The limit is 2, while one creation and five requests fail. If failures kept their places, the
// pool would be full before the end and the last request refused. The free count of 1 shows that a
// module that threw goes back and is used again.
TEST(WebApplication, FailuresBecome500AndLeaveNoModuleBusy) {
    TGate gate;
    std::atomic<int> attempts{0};
    TWebApplication app(
        [&]() -> std::unique_ptr<TWebModule> {
            if (++attempts == 1) throw std::runtime_error("aanmaken mislukt");
            return std::make_unique<TTestModule>(gate);
        },
        2);
    auto failedCreation = app.HandleRequest(Request("/"));
    EXPECT_EQ(failedCreation.StatusCode, 500);
    EXPECT_NE(failedCreation.Content.find("aanmaken mislukt"), std::string::npos);
    for (int i = 0; i < 5; ++i) {
        auto thrown = app.HandleRequest(Request("/throw"));
        EXPECT_EQ(thrown.StatusCode, 500);
        EXPECT_NE(thrown.Content.find("kapot &lt;b&gt;"), std::string::npos);
    }
    EXPECT_EQ(app.Pool().ActiveCount(), 0u);
    EXPECT_EQ(app.Pool().FreeCount(), 1u);
    EXPECT_EQ(app.HandleRequest(Request("/")).Content, "default");
}

}  // namespace
}  // namespace fenk::platform
