// How TkvCustomHTTP reaches a resource: logins asked for by 401 and 407,
// methods and bodies, redirects and status notifications, connection reuse,
// cookies, certificates and the https-to-http refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "http/HttpFixture.h"
#include "http/HttpTestUtil.h"
#include "support/FaultServer.h"
#include "support/Nginx.h"

using namespace kelvora;
using namespace kvtest;

namespace {

class HttpAccess : public FaultServerHttpTest {
 protected:
  static void SetUpTestSuite() {
    FaultServerHttpTest::SetUpTestSuite();
    Nginx::Options o;
    o.Tls = true;
    o.ExtraTlsServer = "location = /to-http { return 302 http://127.0.0.1:$arg_port/file.bin; }";
    nginx_ = new Nginx(o);
    nginx_->AddPatternFile("file.bin", 70000);
    nginx_->AddPatternFile("private/secret.bin", 5000);
  }

  void Fetch(const std::string& Url) {
    ev_.Reset();
    http_->SetURL(Url);
    ASSERT_TRUE(http_->Read(false));
    ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); })) << ev_.Joined();
  }
  std::string ServerText(const std::string& Path) {
    TkvCustomHTTP h(nullptr);
    std::string body;
    h.OnDone = [&](TObject*, const std::string&, int64_t, TStream* Data) {
      body = dynamic_cast<TMemoryStream*>(Data)->ToString();
    };
    h.SetURL(server_->Url(Path));
    h.Read(true);
    return body;
  }

};

TEST_F(HttpAccess, PasswordRequestRetriesWithTheChallengedScheme) {
  for (const char* scheme : {"basic", "digest"}) {
    SCOPED_TRACE(scheme);
    int asked = 0;
    ev_.Reset();
    ev_.OnPassword = [&](bool& TryAgain) {
      EXPECT_FALSE(TryAgain);
      ++asked;
      http_->SetHTTPUsername("bob");
      http_->SetHTTPPassword(asked == 1 ? "wrong" : "pw1");
      TryAgain = asked <= 2;
    };
    http_->SetHTTPUsername("");
    http_->SetHTTPPassword("");
    http_->SetURL(server_->Url(std::string("/auth/") + scheme + "?user=bob&pass=pw1&n=2500"));
    ASSERT_TRUE(http_->Read(false));
    ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ev_.Realm, "Area 51");
    // The header event comes once, after the retries.
    EXPECT_EQ(ev_.Joined(), "Password,Password,HeaderInfo,Done");
    EXPECT_EQ(ev_.Data, PatternBytes(0, 2500));
  }
  // The handler gives up: the 401 is an ordinary error with its page.
  ev_.Reset();
  ev_.OnPassword = [](bool&) {};
  http_->SetHTTPUsername("");
  http_->SetHTTPPassword("");
  Fetch(server_->Url("/auth/basic"));
  EXPECT_EQ(ev_.Joined(), "Password,HeaderInfo,HTTPError,RequestFailed");
  EXPECT_EQ(ev_.ErrorStatus, 401);
  EXPECT_NE(ev_.Data.find("Login required"), std::string::npos);
  // A handler that always tries again with a wrong login is asked a bounded
  // number of times; then the last 401 is reported.
  int asked = 0;
  ev_.Reset();
  ev_.OnPassword = [&](bool& TryAgain) {
    ++asked;
    http_->SetHTTPUsername("bob");
    http_->SetHTTPPassword("wrong");
    TryAgain = true;
  };
  http_->SetURL(server_->Url("/auth/basic"));
  ASSERT_TRUE(http_->Read(false));
  ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); }));
  EXPECT_EQ(asked, 10);
  ASSERT_FALSE(ev_.Outcome().empty());
  EXPECT_EQ(ev_.Outcome().back(), "RequestFailed");
  EXPECT_EQ(ev_.ErrorStatus, 401);
}

TEST_F(HttpAccess, LoginGoesOnlyToTheSchemeHostAndPortItWasGivenFor) {
  FaultServer other;  // another port: another origin
  auto escaped = [](const std::string& S) {
    std::string out;
    for (unsigned char c : S) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        static const char hex[] = "0123456789ABCDEF";
        out += {'%', hex[c >> 4], hex[c & 15]};
      }
    }
    return out;
  };
  const std::string protectedPath = "/auth/basic?user=bob&pass=pw1&n=10";
  const std::string elsewhere = "/redirect?to=" + escaped(other.Url(protectedPath));
  const std::string inURL = "http://bob:pw1@127.0.0.1:" + std::to_string(server_->Port());
  http_->OnHTTPPasswordRequest = nullptr;
  // From the URL and from the component: the other server asks, and gets nothing.
  Fetch(inURL + elsewhere);
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,HTTPError,RequestFailed");
  EXPECT_EQ(ev_.ErrorStatus, 401);
  http_->SetHTTPUsername("bob");
  http_->SetHTTPPassword("pw1");
  Fetch(server_->Url(elsewhere));
  EXPECT_EQ(ev_.ErrorStatus, 401);
  TkvCustomHTTP logReader(nullptr);
  std::string log;
  logReader.OnDone = [&](TObject*, const std::string&, int64_t, TStream* Data) {
    log = dynamic_cast<TMemoryStream*>(Data)->ToString();
  };
  logReader.SetURL(other.Url("/_log"));
  logReader.Read(true);
  EXPECT_NE(log.find("/auth/basic"), std::string::npos) << log;
  EXPECT_EQ(log.find("Authorization"), std::string::npos) << log;
  // A redirect on the same server keeps it.
  Fetch(server_->Url("/redirect?to=" + escaped(protectedPath)));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  http_->SetHTTPUsername("");
  http_->SetHTTPPassword("");
  Fetch(inURL + "/redirect?to=" + escaped(protectedPath));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
}

TEST_F(HttpAccess, LoginFromTheURLOrTheComponentAndNginxBasicAuth) {
  http_->OnHTTPPasswordRequest = nullptr;
  // In the URL: used as they are.
  Fetch("http://bob:pw1@127.0.0.1:" + std::to_string(server_->Port()) + "/auth/basic?user=bob&pass=pw1&n=10");
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  // From the component, against nginx with its htpasswd file.
  http_->SetHTTPUsername(nginx_->Opts().User);
  http_->SetHTTPPassword(nginx_->Opts().Password);
  Fetch(nginx_->Url("/private/secret.bin"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 5000));
  // ioNoAuthentication: never offered.
  http_->SetInternetOptions({ioKeepConnection, ioNoAuthentication});
  Fetch(nginx_->Url("/private/secret.bin"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,HTTPError,RequestFailed");
  EXPECT_EQ(ev_.ErrorStatus, 401);
}

TEST_F(HttpAccess, ProxyLoginAfter407) {
  http_->Proxy().SetAccessType(atUseProxy);
  http_->Proxy().SetProxyServer("127.0.0.1");
  http_->Proxy().SetProxyPort(server_->Port());
  http_->Proxy().SetProxyBypass("");
  int asked = 0;
  ev_.OnProxy = [&](std::string& User, std::string& Pass, bool& TryAgain) {
    ++asked;
    EXPECT_EQ(User, "");
    User = "proxyuser";
    Pass = "proxypass";
    TryAgain = true;
  };
  http_->SetURL(server_->Url("/bytes?n=800"));
  ASSERT_TRUE(http_->Read(false));
  ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ev_.Joined(), "ProxyLogin,HeaderInfo,Done");
  EXPECT_EQ(http_->Proxy().ProxyUsername(), "proxyuser");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 800));
  // Set beforehand, the proxy login goes with the first request.
  Fetch(server_->Url("/bytes?n=10"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
}

TEST_F(HttpAccess, MethodsBodiesAndHeaders) {
  auto echo = [this](const std::string& Url) {
    Fetch(Url);
    return ev_.Data;
  };
  http_->SetReferer("http://referer.example/");
  http_->RequestHeaders().Add("X-Extra: one");
  http_->SetAcceptTypes("application/x-kv");
  std::string e = echo(server_->Url("/echo"));
  EXPECT_EQ(e.rfind("GET /echo\n", 0), 0u) << e;
  EXPECT_NE(e.find("X-Extra: one"), std::string::npos);
  EXPECT_NE(e.find("Referer: http://referer.example/"), std::string::npos);
  EXPECT_NE(e.find("Accept: application/x-kv"), std::string::npos);
  EXPECT_NE(e.find("User-Agent: ztHTTP component (Corvanta)"), std::string::npos);
  // Automatic method: POST with the form type when there is form data.
  http_->SetPostData("a=1&b=2");
  e = echo(server_->Url("/echo"));
  EXPECT_EQ(e.rfind("POST /echo\n", 0), 0u);
  EXPECT_NE(e.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_EQ(e.substr(e.size() - 7), "a=1&b=2");
  // POST with nothing to send.
  http_->SetPostData("");
  http_->SetRequestMethod(rmPost);
  e = echo(server_->Url("/echo"));
  EXPECT_EQ(e.rfind("POST /echo\n", 0), 0u);
  EXPECT_NE(e.find("Content-Length: 0"), std::string::npos);
  // GET forced despite form data; no-cache and reload options as headers;
  // a URL without a scheme; the query encoded as it goes out.
  http_->SetPostData("ignored");
  http_->SetRequestMethod(rmGet);
  http_->SetRequestCacheOptions({coPragmaNoCache, coAlwaysReload});
  e = echo("127.0.0.1:" + std::to_string(server_->Port()) + "/echo?q=a b&p=%41");
  EXPECT_EQ(e.rfind("GET /echo?q=a%20b&p=%41\n", 0), 0u) << e;
  EXPECT_NE(e.find("Pragma: no-cache"), std::string::npos);
  EXPECT_NE(e.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_EQ(ev_.BeforeSend, 1);
  // A fragment stays on the client; "+" goes out as written.
  e = echo(server_->Url("/echo?q=a+b#part2"));
  EXPECT_EQ(e.rfind("GET /echo?q=a+b\n", 0), 0u) << e;
  e = echo(server_->Url("/echo#top"));
  EXPECT_EQ(e.rfind("GET /echo\n", 0), 0u) << e;
}

TEST_F(HttpAccess, RedirectsAndStatusNotifications) {
  Fetch(server_->Url("/redirect?code=302&to=/bytes%3Fn%3D900"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 900));
  {
    std::lock_guard lk(ev_.WorkerMutex);
    EXPECT_EQ(ev_.Redirects, std::vector<std::string>{server_->Url("/bytes?n=900")});
    auto has = [&](int s) { return std::find(ev_.Statuses.begin(), ev_.Statuses.end(), s) != ev_.Statuses.end(); };
    EXPECT_TRUE(has(30) && has(31) && has(40) && has(41) && has(110));
    auto at = std::find(ev_.Statuses.begin(), ev_.Statuses.end(), 110) - ev_.Statuses.begin();
    EXPECT_EQ(ev_.StatusTexts[static_cast<size_t>(at)], "Redirect");
  }
  http_->SetInternetOptions({ioKeepConnection, ioNoAutoRedirect});
  Fetch(server_->Url("/redirect?code=302&to=/bytes"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,HTTPError,RequestFailed");
  EXPECT_EQ(ev_.ErrorStatus, 302);
  EXPECT_EQ(ev_.HeaderLocation, "/bytes");
}

TEST_F(HttpAccess, ConnectionsAreReusedAcrossTransfersOfAComponent) {
  auto connections = [this] {
    const std::string s = ServerText("/_stats");
    return std::stoi(s.substr(s.find(':') + 1));
  };
  const int before = connections();
  for (int i = 0; i < 5; ++i) {
    Fetch(server_->Url("/bytes?n=3000&i=" + std::to_string(i)));
    ASSERT_EQ(ev_.Joined(), "HeaderInfo,Done");
  }
  // The five transfers and the stats request: two connections.
  EXPECT_EQ(connections() - before, 2);
  std::lock_guard lk(ev_.WorkerMutex);
  EXPECT_EQ(std::count(ev_.Statuses.begin(), ev_.Statuses.end(), 20), 0);  // the last one connected nowhere
}

TEST_F(HttpAccess, WithoutKeepConnectionEveryTransferConnects) {
  auto connections = [this] {
    const std::string s = ServerText("/_stats");
    return std::stoi(s.substr(s.find(':') + 1));
  };
  http_->SetInternetOptions({});
  const int before = connections();
  for (int i = 0; i < 3; ++i) Fetch(server_->Url("/bytes?n=100"));
  EXPECT_EQ(connections() - before, 4);
}

TEST_F(HttpAccess, CookiesUnlessSwitchedOff) {
  Fetch(server_->Url("/setcookie"));
  Fetch(server_->Url("/echo"));
  EXPECT_NE(ev_.Data.find("Cookie: kv=42"), std::string::npos) << ev_.Data;
  http_->SetInternetOptions({ioKeepConnection, ioNoCookies});
  Fetch(server_->Url("/echo"));
  EXPECT_EQ(ev_.Data.find("Cookie:"), std::string::npos);
}

TEST_F(HttpAccess, CertificatesAreCheckedUnlessRelaxed) {
  const std::string byIp = nginx_->TlsUrl("/file.bin");
  Fetch(byIp);
  EXPECT_EQ(ev_.Joined(), "NoConnection,RequestFailed");
  http_->SetInternetOptions({ioKeepConnection, ioIgnoreUnknownCertificateAuthority});
  Fetch(byIp);  // the name still does not match
  EXPECT_EQ(ev_.Joined(), "NoConnection,RequestFailed");
  Fetch(nginx_->TlsUrl("/file.bin", "localhost"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  http_->SetInternetOptions({ioKeepConnection, ioIgnoreUnknownCertificateAuthority, ioIgnoreCertificateInvalid});
  Fetch(byIp);
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 70000));
  // Back to the defaults: refused again.
  http_->SetInternetOptions({ioKeepConnection});
  Fetch(nginx_->TlsUrl("/file.bin", "localhost"));
  EXPECT_EQ(ev_.Joined(), "NoConnection,RequestFailed");
}

TEST_F(HttpAccess, RedirectFromHttpsToHttp) {
  const std::string from = nginx_->TlsUrl("/to-http?port=" + std::to_string(nginx_->Port()), "localhost");
  http_->SetInternetOptions({ioKeepConnection, ioIgnoreUnknownCertificateAuthority});
  Fetch(from);
  EXPECT_EQ(ev_.Joined(), "NoConnection,RequestFailed");
  http_->SetInternetOptions({ioKeepConnection, ioIgnoreUnknownCertificateAuthority, ioIgnoreRedirectToHTTP});
  Fetch(from);
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 70000));
}

TEST_F(HttpAccess, ValidatorsFromNginx) {
  Fetch(nginx_->Url("/file.bin"));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  EXPECT_FALSE(ev_.HeaderETag.empty());
  EXPECT_GT(ev_.HeaderLastModified, 40000.0);  // a date after 2009
  EXPECT_NE(ev_.HeaderRaw.find("ETag: "), std::string::npos);
  EXPECT_EQ(http_->ETag(), ev_.HeaderETag);
  EXPECT_EQ(http_->ContentLength(), 70000);
}

TEST_F(HttpAccess, UploadFromAMemoryStream) {
  auto src = std::make_unique<TMemoryStream>();
  const std::string data = PatternBytes(3, 50000);
  src->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  http_->SetURL(server_->Url("/upload"));
  http_->SetTransferBufferSize(8192);
  ASSERT_TRUE(http_->StartUpload(std::move(src), "Content-Type: application/octet-stream", false));
  ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); }));
  EXPECT_EQ(ev_.Joined(), "HeaderInfo,Done");
  int uploads = static_cast<int>(std::count(ev_.Names.begin(), ev_.Names.end(), "UploadProgress"));
  EXPECT_EQ(uploads, 7);  // 6 x 8192 + 848
  EXPECT_EQ(ev_.Data.substr(0, 6), "50000 ");
  // An upload the server wants a Digest login for: asked, then sent again.
  ev_.Reset();
  ev_.OnPassword = [this](bool& TryAgain) {
    http_->SetHTTPUsername("bob");
    http_->SetHTTPPassword("pw1");
    TryAgain = true;
  };
  auto again = std::make_unique<TMemoryStream>();
  again->WriteBuffer(data.data(), 20000);
  http_->SetURL(server_->Url("/auth/digest?user=bob&pass=pw1&n=64"));
  ASSERT_TRUE(http_->StartUpload(std::move(again), "", false));
  ASSERT_TRUE(PumpUntil([this] { return ev_.Finished() && !http_->Busy(); }));
  EXPECT_EQ(ev_.Joined(), "Password,HeaderInfo,Done");
  EXPECT_EQ(ev_.Data, PatternBytes(0, 64));
  // Sent twice in blocks of 8192: 8192 + 8192 + 3616 each time.
  EXPECT_EQ(std::count(ev_.Names.begin(), ev_.Names.end(), "UploadProgress"), 6);
  // Read clears the upload mode again.
  EXPECT_TRUE(http_->UploadFromStream());
  Fetch(server_->Url("/echo"));
  EXPECT_EQ(ev_.Data.rfind("GET ", 0), 0u);
  EXPECT_FALSE(http_->UploadFromStream());
}

}  // namespace
