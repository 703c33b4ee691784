#include "net/HttpClient.h"
#include "net/ProxyList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Records what the client shows while QuickProgress is on.
struct TRecordingIndicators : IQuickStatus, IQuickProgress
{
    std::vector<std::string> Texts;
    int Maximum = -1;
    int Position = -1;
    void ShowStatusText(const std::string& text) override { Texts.push_back(text); }
    void SetMaximum(int maximum) override { Maximum = maximum; }
    void SetPosition(int position) override { Position = position; }
};

// Exposes the protected state change, as the library's notifications would drive it.
class TStateProbe : public TSimpleHTTP
{
public:
    using TSimpleHTTP::SetState;
};

// Properties and their setters

TEST(SimpleHTTPProperties, DefaultsOfTheHttpLayer)
{
    TSimpleHTTP http;
    EXPECT_EQ(http.Port, 80);
    EXPECT_FALSE(http.SilentExceptions);
    EXPECT_EQ(http.ConnectRetries(), 3u);
    EXPECT_EQ(http.ConnectTimeout(), 300000u);
    EXPECT_FALSE(http.EnableCache());
    EXPECT_FALSE(http.EnableSSL());
    EXPECT_EQ(http.BlockSize(), 8192);
    EXPECT_EQ(http.ResolveNames(), rnLocal);
    EXPECT_EQ(http.AccessType(), 1u);
    EXPECT_EQ(http.RequestFlags(), 0x80000000u);
    EXPECT_EQ(http.State(), wisNotConnected);
    EXPECT_EQ(http.LastResponseText(), "No error description available");
}

TEST(SimpleHTTPProperties, SettersKeepTheFlagsAndAccessTypeInStep)
{
    TSimpleHTTP http;
    http.SetConnectTimeout(0);
    EXPECT_EQ(http.ConnectTimeout(), 300000u);
    http.SetConnectTimeout(1500);
    EXPECT_EQ(http.ConnectTimeout(), 1500u);
    http.SetReceiveTimeout(0);
    EXPECT_EQ(http.ReceiveTimeout(), 60000u);

    http.SetEnableCache(true);
    EXPECT_EQ(http.RequestFlags(), 0u);
    http.SetEnableSSL(true);
    EXPECT_EQ(http.RequestFlags(), 0x00800000u);
    http.SetEnableCache(false);
    http.SetEnableSSL(false);
    EXPECT_EQ(http.RequestFlags(), 0x80000000u);

    http.SetResolveNames(rnPreConfig);
    EXPECT_EQ(http.AccessType(), 0u);
    http.SetResolveNames(rnProxy);
    EXPECT_EQ(http.AccessType(), 3u);
}

// Cracking URLs

TEST(SimpleHTTPCrackURL, TextWithoutSchemeIsLeftAsTheObjectName)
{
    TSimpleHTTP http;
    http.HostName = "earlier.example";
    http.Port = 8080;
    http.SetEnableSSL(true);
    std::string url = "/versions/beaconer.dat";
    EXPECT_FALSE(http.CrackURL(url));
    EXPECT_EQ(url, "/versions/beaconer.dat");
    EXPECT_EQ(http.HostName, "earlier.example");
    EXPECT_EQ(http.Port, 8080);
    EXPECT_TRUE(http.EnableSSL());
}

TEST(SimpleHTTPCrackURL, SchemeSetsPortAndSecureFlag)
{
    TSimpleHTTP http;
    std::string url = "https://vendor.example/a/b.dat?x=1#top";
    EXPECT_TRUE(http.CrackURL(url));
    EXPECT_EQ(url, "/a/b.dat?x=1#top");
    EXPECT_EQ(http.HostName, "vendor.example");
    EXPECT_EQ(http.Port, 443);
    EXPECT_TRUE(http.EnableSSL());

    url = "http://other.example:8081/";
    EXPECT_TRUE(http.CrackURL(url));
    EXPECT_EQ(http.Port, 8081);
    EXPECT_FALSE(http.EnableSSL());
    EXPECT_EQ(http.RequestFlags() & TSimpleHTTP::SecureFlag, 0u);

    // A scheme the client does not know leaves the secure flag alone.
    http.SetEnableSSL(true);
    url = "ftp://files.example/x";
    EXPECT_TRUE(http.CrackURL(url));
    EXPECT_TRUE(http.EnableSSL());
    EXPECT_EQ(http.Port, 21);
}

TEST(SimpleHTTPCrackURL, CredentialsAreKeptFromAnEarlierURL)
{
    TSimpleHTTP http;
    std::string url = "http://ann:s%40cret@vendor.example/one";
    EXPECT_TRUE(http.CrackURL(url));
    EXPECT_EQ(http.UserName, "ann");
    EXPECT_EQ(http.Password, "s@cret");
    EXPECT_EQ(url, "/one");

    url = "http://vendor.example/two";
    EXPECT_TRUE(http.CrackURL(url));
    EXPECT_EQ(http.UserName, "ann");
    EXPECT_EQ(http.Password, "s@cret");
}

TEST(SimpleHTTPCrackURL, FailureThrowsUnlessSilent)
{
    TSimpleHTTP http;
    http.HostName = "kept.example";
    std::string url = "http://";
    try {
        http.CrackURL(url);
        FAIL() << "no exception";
    } catch (const ESimpleHTTPError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Error 12005 (", 0), 0u) << error.what();
        EXPECT_NE(std::string(error.what()).find(") cracking URL http://"), std::string::npos);
    }

    http.SilentExceptions = true;
    EXPECT_FALSE(http.CrackURL(url));
    EXPECT_EQ(url, "http://");
    EXPECT_EQ(http.HostName, "kept.example");
}

TEST(SimpleHTTPCrackURL, PartsOfMoreThan511CharactersCannotBeCracked)
{
    TSimpleHTTP http;
    std::string fits = "http://vendor.example/" + std::string(510, 'a');
    EXPECT_TRUE(http.CrackURL(fits));
    std::string tooLong = "http://vendor.example/" + std::string(511, 'a');
    EXPECT_THROW(
        {
            try {
                http.CrackURL(tooLong);
            } catch (const ESimpleHTTPError& error) {
                EXPECT_EQ(std::string(error.what()).rfind("Error 122 (", 0), 0u);
                throw;
            }
        },
        ESimpleHTTPError);
}

// Connection errors and states

struct TConnectErrorRow
{
    std::uint32_t Code;
    const char* Message;
};

class SimpleHTTPConnectError : public ::testing::TestWithParam<TConnectErrorRow>
{};

TEST_P(SimpleHTTPConnectError, MessageNamesTheHost)
{
    TSimpleHTTP http;
    http.HostName = "vendor.example";
    http.UserName = "ann";
    try {
        http.RaiseConnectError(GetParam().Code);
        FAIL() << "no exception";
    } catch (const EWinInetError& error) {
        EXPECT_STREQ(error.what(), GetParam().Message);
    }
    EXPECT_EQ(http.State(), wisNotConnected);

    http.SilentExceptions = true;
    EXPECT_NO_THROW(http.RaiseConnectError(GetParam().Code));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimpleHTTPConnectError,
    ::testing::Values(TConnectErrorRow{12002, "Connection to vendor.example timed out"},
                      TConnectErrorRow{12004, "Internal WININET error"},
                      TConnectErrorRow{12007, "Unable to resolve host name 'vendor.example'"},
                      TConnectErrorRow{12013, "Bad user name: 'ann' connecting to vendor.example"},
                      TConnectErrorRow{12014, "Bad password connecting to vendor.example"},
                      TConnectErrorRow{12015, "Unable to connect to vendor.example"},
                      TConnectErrorRow{12029, "Unable to connect to vendor.example"},
                      TConnectErrorRow{12030, "General Connection Error to vendor.example"}));

TEST(SimpleHTTPStates, TextsFollowTheStateAndReachTheStatusIndicator)
{
    TStateProbe http;
    TRecordingIndicators indicators;
    http.HostName = "vendor.example";
    http.QuickStatus = &indicators;
    std::vector<TWinInetState> changes;
    http.OnStateChange = [&](TWinInetControl&, TWinInetState state) { changes.push_back(state); };

    EXPECT_FALSE(http.SetState(wisNotConnected)); // unchanged: no event
    http.SetState(wisResolving);
    http.QuickProgress = true;
    for (TWinInetState state :
         {wisResolved, wisConnecting, wisConnected, wisDisconnecting, wisNotConnected})
        EXPECT_TRUE(http.SetState(state));
    EXPECT_EQ(changes,
              (std::vector<TWinInetState>{wisResolving, wisResolved, wisConnecting, wisConnected,
                                          wisDisconnecting, wisNotConnected}));
    EXPECT_EQ(indicators.Texts, (std::vector<std::string>{
                                    "Resolved name vendor.example", "Connecting to vendor.example",
                                    "Connected to vendor.example",
                                    "Disconnecting from vendor.example", "No connection"}));
    http.SetState(static_cast<TWinInetState>(9));
    EXPECT_EQ(http.StateText(), "Unknown state!  Contact support ...");
}

TEST(SimpleHTTPStates, LibraryNotificationsMoveTheState)
{
    TSimpleHTTP http;
    std::vector<TWinInetState> changes;
    http.OnStateChange = [&](TWinInetControl&, TWinInetState state) { changes.push_back(state); };
    for (std::uint32_t status : {10u, 11u, 20u, 21u, 30u, 50u, 51u})
        http.StatusChanged(status, "");
    EXPECT_EQ(changes,
              (std::vector<TWinInetState>{wisResolving, wisResolved, wisConnecting, wisConnected,
                                          wisDisconnecting, wisNotConnected}));
}

TEST(SimpleHTTPProgress, UnknownTotalShowsZero)
{
    TSimpleHTTP http;
    TRecordingIndicators indicators;
    http.QuickProgressMinor = &indicators;
    http.UpdateQuickProgress();
    EXPECT_EQ(indicators.Maximum, 100);
    EXPECT_EQ(indicators.Position, 0);
}

// Proxy lists

TEST(ProxyList, SchemeEntriesAndEntriesForAll)
{
    EXPECT_EQ(SelectProxy("http=h:8080", false), "http://h:8080");
    EXPECT_EQ(SelectProxy("http=h:8080", true), "");
    EXPECT_EQ(SelectProxy("http=h:8080 https=s:8443", true), "http://s:8443");
    EXPECT_EQ(SelectProxy("h", false), "http://h:80");
    EXPECT_EQ(SelectProxy("all:3128;https=s:1", false), "http://all:3128");
    EXPECT_EQ(SelectProxy("HTTP=http://h:81/", false), "http://h:81");
    EXPECT_EQ(SelectProxy("http=[::1]:3128", false), "http://[::1]:3128");
    EXPECT_EQ(SelectProxy("", false), "");
    EXPECT_EQ(SelectProxy("http=", false), "");
}

TEST(ProxyList, BypassEntries)
{
    const std::vector<std::string> list = {"*.intranet.example; 10.*", "<local>"};
    EXPECT_TRUE(BypassesProxy(list, "Www.Intranet.Example"));
    EXPECT_TRUE(BypassesProxy(list, "10.1.2.3"));
    EXPECT_TRUE(BypassesProxy(list, "printer"));
    EXPECT_FALSE(BypassesProxy(list, "intranet.example"));
    EXPECT_FALSE(BypassesProxy(list, "vendor.example"));
    EXPECT_FALSE(BypassesProxy({}, "printer"));
}

} // namespace
