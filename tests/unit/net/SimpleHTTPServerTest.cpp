#include "net/HttpClient.h"
#include "tests/support/HttpFixtureServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TServer = THttpFixtureServer;
using TTexts = std::vector<std::string>;

const TTexts FreshConnection = {"Resolving name 127.0.0.1", "Resolved name 127.0.0.1",
                                "Connecting to 127.0.0.1", "Connected to 127.0.0.1"};

TTexts operator+(TTexts a, const TTexts& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A client that records its state texts, against a fresh fixture server.
class SimpleHTTPServer : public ::testing::Test
{
protected:
    SimpleHTTPServer()
    {
        Http.SetReceiveTimeout(5000);
        Http.SetConnectTimeout(5000);
        Http.OnStateChange = [this](TWinInetControl& sender, TWinInetState) {
            States.push_back(sender.StateText());
        };
    }

    std::string Fetch(const std::string& path)
    {
        std::string body;
        Http.Get(Server.Url(path), body);
        return body;
    }

    // The message of the exception that Get throws, checking its class.
    template <class E> std::string FailureOf(const std::string& url)
    {
        std::string body;
        try {
            Http.Get(url, body);
        } catch (const E& error) {
            return error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "other exception: " << error.what();
            return {};
        }
        ADD_FAILURE() << "no exception for " << url;
        return {};
    }

    TServer Server;
    TSimpleHTTP Http;
    TTexts States;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bodies of every kind

TEST_F(SimpleHTTPServer, BodyWithLengthArrivesInBlocks)
{
    const std::string body(5000, 'x');
    Server.Serve("/file", TServer::Ok(body));
    Http.SetBlockSize(1000);
    int connected = 0;
    std::vector<std::int64_t> progress;
    Http.OnConnected = [&](TWinInetControl&) { ++connected; };
    Http.OnTransferProgress = [&](TSimpleHTTP&, const THTTPProgressInfo& info) {
        EXPECT_EQ(info.TotalSize, 5000);
        progress.push_back(info.BytesTransferred);
    };

    EXPECT_EQ(Fetch("/file"), body);
    EXPECT_EQ(States, FreshConnection + TTexts({"No connection"}));
    EXPECT_EQ(connected, 1);
    ASSERT_GE(progress.size(), 5u);
    EXPECT_EQ(progress.back(), 5000);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i] - progress[i - 1], 1000);
    EXPECT_EQ(Http.HeaderInfo().ContentLength(), 5000);
    EXPECT_EQ(Http.HostName, "127.0.0.1");

    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Target, "/file");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Mailbeacon");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

TEST_F(SimpleHTTPServer, BodyWithoutLengthIsReadUntilTheServerCloses)
{
    const std::string body = "2.1\r\nJul 2 2000\r\nhttp://vendor.example/download\r\n";
    Server.Serve("/plain", TServer::WithoutLength(body));
    EXPECT_EQ(Fetch("/plain"), body);
    EXPECT_EQ(Http.ProgressInfo().TotalSize, 0);
    EXPECT_EQ(Http.ProgressInfo().BytesTransferred, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(States, FreshConnection + TTexts({"Disconnecting from 127.0.0.1", "No connection"}));
}

TEST_F(SimpleHTTPServer, ChunkedBodyIsJoined)
{
    Server.Serve("/chunked", TServer::Chunked({"first ", "second ", "third"}, 20ms));
    EXPECT_EQ(Fetch("/chunked"), "first second third");
    EXPECT_EQ(Http.ProgressInfo().TotalSize, 0);
}

TEST_F(SimpleHTTPServer, ErrorPageIsDeliveredAsTheBody)
{
    EXPECT_EQ(Fetch("/missing"), "<html><body>No such page: /missing</body></html>");
    EXPECT_EQ(Http.HeaderInfo().QueryNumber(THTTPHeaderInfo::StatusCodeLevel), 404);
}

TEST_F(SimpleHTTPServer, SlowBodyArrivesWholeAndRedirectsAreFollowed)
{
    const std::string body = "a body that comes ten bytes at a time";
    Server.Serve("/slow", TServer::Slow(body, 10, 30ms));
    Server.Serve("/moved", TServer::Redirect("/slow"));
    EXPECT_EQ(Fetch("/moved"), body);
}

TEST_F(SimpleHTTPServer, ProgressPercentageRoundsHalvesToEven)
{
    struct TBar : IQuickProgress
    {
        std::vector<int> Positions;
        void SetMaximum(int maximum) override { EXPECT_EQ(maximum, 100); }
        void SetPosition(int position) override { Positions.push_back(position); }
    } bar;
    Server.Serve("/eight", TServer::Ok("12345678"));
    Http.QuickProgress = true;
    Http.QuickProgressMinor = &bar;
    Http.SetBlockSize(1);
    Fetch("/eight");
    EXPECT_EQ(bar.Positions, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST_F(SimpleHTTPServer, StreamHoldsOnlyTheNewBody)
{
    Server.Serve("/short", TServer::Ok("new"));
    std::string stream = "an older and much longer body";
    Http.Get(Server.Url("/short"), stream);
    EXPECT_EQ(stream, "new");
}

// Failures and time-outs

TEST_F(SimpleHTTPServer, RefusedConnection)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/x";
    EXPECT_EQ(FailureOf<EWinInetError>(url), "Unable to connect to 127.0.0.1");
    // Each of the three attempts (ConnectRetries) shows.
    EXPECT_EQ(States, (TTexts{"Resolving name 127.0.0.1", "Resolved name 127.0.0.1",
                              "Connecting to 127.0.0.1", "Resolved name 127.0.0.1",
                              "Connecting to 127.0.0.1", "Resolved name 127.0.0.1",
                              "Connecting to 127.0.0.1", "No connection"}));
    EXPECT_EQ(Http.State(), wisNotConnected);

    // Silenced, the connection error gives way to the read error, which is never silenced.
    Http.SilentExceptions = true;
    const std::string message = FailureOf<EWinInetError>(url);
    EXPECT_EQ(message.rfind("Error 12029 (", 0), 0u) << message;
    EXPECT_NE(message.find(") reading URL " + url), std::string::npos) << message;
}

TEST_F(SimpleHTTPServer, ConnectTimeOutIsTriedAsOftenAsConnectRetries)
{
    TBlackholeListener blackhole;
    Http.SetConnectTimeout(250);
    Http.SetConnectRetries(2);
    const auto start = std::chrono::steady_clock::now();
    const std::string url = "http://127.0.0.1:" + std::to_string(blackhole.Port()) + "/x";
    EXPECT_EQ(FailureOf<EWinInetError>(url), "Connection to 127.0.0.1 timed out");
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.48);
    EXPECT_LT(seconds, 3.0);
}

TEST_F(SimpleHTTPServer, ServerThatNeverAnswersTimesOut)
{
    Server.Serve("/stall", TServer::Stall());
    Http.SetReceiveTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf<ESimpleHTTPError>(Server.Url("/stall")),
              "Unable to send request to 127.0.0.1 (No data received for 300 ms)");
    EXPECT_LT(SecondsSince(start), 3.0);
    // A failed send leaves the state "not connected", never "connected".
    EXPECT_EQ(States.back(), "No connection");
    EXPECT_EQ(std::count(States.begin(), States.end(), "Connected to 127.0.0.1"), 1);
}

TEST_F(SimpleHTTPServer, BodyThatStopsOrBreaksOffIsAReadError)
{
    TServer::TResponse stops = TServer::Slow("0123456789", 5, 0ms);
    stops.Pieces.back().Delay = 10s;
    Server.Serve("/stops", stops);
    TServer::TResponse breaks = TServer::Slow("0123456789", 5, 0ms);
    breaks.Pieces.pop_back();
    breaks.CloseAfter = true;
    Server.Serve("/breaks", breaks);
    Http.SetReceiveTimeout(300);

    std::string stream;
    try {
        Http.Get(Server.Url("/stops"), stream);
        ADD_FAILURE() << "no exception";
    } catch (const EWinInetError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Error 12002 (No data received for 300 ms) reading URL " + Server.Url("/stops"));
    }
    EXPECT_EQ(stream, "01234");

    const std::string message = FailureOf<EWinInetError>(Server.Url("/breaks"));
    EXPECT_EQ(message.rfind("Error 12030 (", 0), 0u) << message;
    EXPECT_EQ(Http.State(), wisNotConnected);
}

TEST_F(SimpleHTTPServer, CancelFromAnotherThreadEndsTheWait)
{
    Server.Serve("/stall", TServer::Stall());
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([this] {
        std::this_thread::sleep_for(100ms);
        Http.Cancel();
    });
    EXPECT_EQ(FailureOf<ESimpleHTTPError>(Server.Url("/stall")),
              "Unable to send request to 127.0.0.1 (The request was cancelled)");
    canceller.join();
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(SimpleHTTPServer, ExceptionFromAnEventHandlerLeavesTheClientUsable)
{
    Server.Serve("/file", TServer::Ok("body"));
    Http.OnStateChange = [](TWinInetControl&, TWinInetState state) {
        if (state == wisConnecting)
            throw std::runtime_error("handler failed");
    };
    try {
        Fetch("/file");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "handler failed");
    }
    EXPECT_EQ(Http.State(), wisNotConnected);
    Http.OnStateChange = nullptr;
    EXPECT_EQ(Fetch("/file"), "body");
}

// Connections, sessions and requests

TEST_F(SimpleHTTPServer, ConnectionIsKeptForTheNextRequestUntilClosed)
{
    Server.Serve("/first", TServer::Ok("one"));
    Server.Serve("/second", TServer::Ok("two"));
    EXPECT_EQ(Fetch("/first"), "one");
    States.clear();
    // Without a scheme the text is the object name on the current host.
    std::string body;
    Http.Get("/second", body);
    EXPECT_EQ(body, "two");
    EXPECT_EQ(Server.Connections(), 1);
    EXPECT_EQ(States, (TTexts{"Connected to 127.0.0.1", "No connection"}));

    States.clear();
    EXPECT_TRUE(Http.CloseConnection());
    EXPECT_EQ(States, (TTexts{"Disconnecting from 127.0.0.1", "No connection"}));
}

TEST_F(SimpleHTTPServer, ProxyOptionsTakeEffectWhenTheNextSessionOpens)
{
    Server.Serve("/file", TServer::Ok("direct"));
    EXPECT_EQ(Fetch("/file"), "direct");
    Http.SetResolveNames(rnProxy);
    Http.ProxyName = "http=127.0.0.1:" + std::to_string(UnusedLoopbackPort());
    EXPECT_EQ(Fetch("/file"), "direct");

    Http.CloseConnection();
    EXPECT_EQ(FailureOf<EWinInetError>(Server.Url("/file")), "Unable to connect to 127.0.0.1");
    // The failed connection closed the session, so the next request takes the bypass list.
    Http.SetProxyBypassList({"127.0.0.*"});
    EXPECT_EQ(Fetch("/file"), "direct");
}

TEST_F(SimpleHTTPServer, PostBodiesHeadersAndCredentials)
{
    Server.Serve("/post", TServer::Ok("done"));
    const std::string url =
        "http://ann:secret@127.0.0.1:" + std::to_string(Server.Port()) + "/post";
    std::string body;
    ASSERT_TRUE(Http.OpenRequest(url, "POST"));
    ASSERT_TRUE(Http.ReadResponse(body));
    EXPECT_EQ(body, "done");

    Http.SetPostData({"a=1", "b=2"});
    Http.SetOptionalHeaders({"X-Client: test", ""});
    Http.Referrer = "http://referrer.example/";
    ASSERT_TRUE(Http.OpenRequest("/post", "POST"));

    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    EXPECT_EQ(requests[0].Body, "");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic YW5uOnNlY3JldA==");
    EXPECT_EQ(requests[1].Body, "a=1\r\nb=2");
    EXPECT_EQ(requests[1].Header("X-Client"), "test");
    EXPECT_EQ(requests[1].Header("Referer"), "http://referrer.example/");
    EXPECT_FALSE(requests[1].HasHeader("Content-Type"));
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic YW5uOnNlY3JldA==");

    Http.SetOptionalHeaders({"not a header"});
    try {
        Http.OpenRequest("/post", "POST");
        ADD_FAILURE() << "no exception";
    } catch (const ESimpleHTTPError& error) {
        EXPECT_STREQ(error.what(),
                     "Error 12153 (Not a header line: not a header) adding post headers");
    }
}

TEST(SimpleHTTPThreads, ClientsOnSeveralThreadsAtOnce)
{
    THttpFixtureServer server;
    const std::string body(100 * 1024, 'b');
    server.Serve("/big", THttpFixtureServer::Ok(body));
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&server, &result] {
            try {
                TSimpleHTTP http;
                for (int i = 0; i < 3; ++i)
                    http.Get(server.Url("/big"), result);
            } catch (const std::exception& error) {
                result = error.what();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, body);
}

} // namespace
