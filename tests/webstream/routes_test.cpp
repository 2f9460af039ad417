// Reading paths, cookies and user text for the listening server.
#include "webstream/routes.h"

#include <gtest/gtest.h>

namespace {

using webstream::Route;

// Each case gives a path and the page kind route should return; the number is checked only when
// the path is not NotFound. Leading zeros and a plus sign still read as a number ("/b/01/" gives
// 1, "/b/+3" gives 3). Extra slashes at the ends are accepted, but not between "b" and the number,
// and twenty digits give NotFound.
TEST(ListenRoutes, PathsNameTheirPages) {
  struct Case {
    const char* path;
    Route::Kind kind;
    int number;
  } cases[] = {
      {"/", Route::List, 0},
      {"/b/1", Route::Player, 1},
      {"/b/1/", Route::Player, 1},
      {"/b/01/", Route::Player, 1},
      {"//b/16//", Route::Player, 16},
      {"/b//16/", Route::NotFound, 0},
      {"/b/+3", Route::Player, 3},
      {"/b/0/", Route::Player, 0},  // no bus has index -1: the server answers 404
      {"/b/1/live", Route::Live, 1},
      {"/b/1/live/more", Route::Live, 1},
      {"/b/2/radio.mp3", Route::Radio, 2},
      {"/b/1/other", Route::NotFound, 0},
      {"/b/x/", Route::NotFound, 0},
      {"/b/1x", Route::NotFound, 0},
      {"/b/", Route::NotFound, 0},
      {"/x/1/", Route::NotFound, 0},
      {"/b/99999999999999999999", Route::NotFound, 0},
      {"", Route::NotFound, 0},
  };
  for (const auto& c : cases) {
    const Route r = webstream::route(c.path);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    if (c.kind != Route::NotFound) {
      EXPECT_EQ(r.number, c.number) << c.path;
    }
  }
  // An asset route keeps the name that follows "/assets/" in asset.
  const Route a = webstream::route("/assets/player.html");
  EXPECT_EQ(a.kind, Route::Asset);
  EXPECT_EQ(a.asset, "player.html");
}

TEST(ListenRoutes, UserTextIsEscapedForPagesAndHeaders) {
  EXPECT_EQ(webstream::htmlEscape(R"(<a href="x">Tom's & Co</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Co&lt;/a&gt;");
  EXPECT_EQ(webstream::htmlEscape("&amp;"), "&amp;amp;");  // one pass, no rescanning
  // headerText drops CR, LF, DEL and the tab, so the injected "Set-Cookie" stays as text inside
  // one header value.
  EXPECT_EQ(webstream::headerText("Band\r\nSet-Cookie: x=1\x7f\t"), "BandSet-Cookie: x=1");
}

// codeCookie percent-encodes space, ';', CR, LF and each UTF-8 byte (ü becomes %C3%BC), so the
// value cannot end early at a ';'.
TEST(ListenRoutes, CookieCarriesTheCodeEncodedAndReadsBack) {
  struct Case {
    const char* code;
    const char* cookie;
  } cases[] = {
      {"1234", "sovk=1234; Path=/; Max-Age=2592000; SameSite=Lax"},
      {"a b;c\r\n", "sovk=a%20b%3Bc%0D%0A; Path=/; Max-Age=2592000; SameSite=Lax"},
      {"Grüße", "sovk=Gr%C3%BC%C3%9Fe; Path=/; Max-Age=2592000; SameSite=Lax"},
  };
  for (const auto& c : cases) {
    const std::string set = webstream::codeCookie(c.code);
    EXPECT_EQ(set, c.cookie);
    // Only the name=value part before the first ';' is sent back, placed between other cookies;
    // the first sovk wins over the later "other".
    const std::string sent = set.substr(0, set.find(';'));
    EXPECT_EQ(webstream::cookieValue("theme=dark; " + sent + "; sovk=other", "sovk"), c.code);
  }
  // Names must match whole ("xsovk" is not sovk), double quotes are stripped, and a missing cookie
  // reads as empty.
  EXPECT_EQ(webstream::cookieValue("xsovk=1; sovk=\"2\"", "sovk"), "2");
  EXPECT_EQ(webstream::cookieValue("a=1", "sovk"), "");
}

// A difference in case, a shorter code or an empty one all fail.
TEST(ListenRoutes, CodesMatchOnlyExactly) {
  EXPECT_TRUE(webstream::codeMatches("Ab12", "Ab12"));
  EXPECT_FALSE(webstream::codeMatches("Ab12", "ab12"));
  EXPECT_FALSE(webstream::codeMatches("Ab12", "Ab1"));
  EXPECT_FALSE(webstream::codeMatches("Ab12", ""));
}

}  // namespace
