// The shared pieces: header sets, the request builder with its redirects, the one-line failure
// texts and the addresses in the log.

#include "llm_client/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llm_client/tests/llm_fixture.h"
#include "noru_test/log_capture.h"

namespace noru {
namespace {

using test_support::LlmServerTest;
using test_support::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> names(const HeaderSet& headers) {
  std::vector<std::string> out;
  for (const http::Header& h : headers) out.push_back(h.name + "=" + h.value);
  return out;
}

TEST(ProviderHeaders, DependOnTheFormatAndTheKey) {
  const std::string agent = fmt::format("user-agent=Noru/1.0 (+{})", kSourcePage);
  const std::string referer = fmt::format("referer={}", kSourcePage);
  PostProcessProvider openai{.id = "openai", .api_format = PostProcessApiFormat::OpenAi};
  PostProcessProvider anthropic{.id = "anthropic", .api_format = PostProcessApiFormat::Anthropic};

  auto bare = build_provider_client(openai, "");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->client, &provider_http_client());
  EXPECT_THAT(names(bare->headers),
              ElementsAre("content-type=application/json", referer, agent, "x-title=Noru"));
  EXPECT_THAT(names(build_provider_client(openai, "k\té")->headers),
              ElementsAre("content-type=application/json", referer, agent, "x-title=Noru",
                          "authorization=Bearer k\té"));
  EXPECT_THAT(names(build_provider_client(anthropic, "k")->headers),
              ElementsAre("content-type=application/json", referer, agent, "x-title=Noru",
                          "x-api-key=k", "anthropic-version=2023-06-01"));

  for (std::string_view bad :
       {std::string_view("k\n"), std::string_view("k\x7F"), std::string_view("k\0", 2)}) {
    EXPECT_EQ(build_provider_client(openai, bad).error(),
              "Invalid authorization header value: failed to parse header value");
    EXPECT_EQ(build_provider_client(anthropic, bad).error(),
              "Invalid API key header value: failed to parse header value");
  }
}

TEST(ProviderUrls, ShowNoCredentialsQueryOrFragment) {
  const struct {
    std::string_view url;
    std::string_view shown;
  } cases[] = {
      {"https://user:secret@Api.Example.COM:443/v1/models?key=k#part",
       "https://api.example.com/v1/models"},
      {"http://127.0.0.1:8080/v1//chat", "http://127.0.0.1:8080/v1//chat"},
      {"not a url", "<invalid URL>"},
      {"", "<invalid URL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_for_log(c.url), c.shown);
  }
  EXPECT_EQ(trim_trailing_slashes("http://h/v1//"), "http://h/v1");
}

class ProviderRequestTest : public LlmServerTest {};

TEST_F(ProviderRequestTest, FailuresBecomeOneLoggedLine) {
  LogCapture log;
  const std::string refused_url =
      fmt::format("http://127.0.0.1:{}/v1/chat?key=k", test_support::HttpServer::closed_port());
  auto refused = start_http_request(client_, http::Method::Post, refused_url).send();
  ASSERT_FALSE(refused.has_value());
  const std::string refused_text = format_http_error("HTTP request failed", refused.error());
  EXPECT_THAT(refused_text,
              StartsWith(fmt::format("HTTP request failed (kind: connect, request, url: {}): "
                                     "caused by: ",
                                     url_for_log(refused_url))));
  EXPECT_THAT(refused_text, HasSubstr(" -> "));
  EXPECT_THAT(refused_text, ::testing::Not(HasSubstr("key=k")));

  for (std::string_view unusable : {"api.example.com/v1", "ftp://h/x", "file:///etc/hostname"}) {
    SCOPED_TRACE(unusable);
    auto built = start_http_request(client_, http::Method::Get, std::string(unusable)).send();
    ASSERT_FALSE(built.has_value());
    EXPECT_THAT(format_http_error("Failed to fetch models", built.error()),
                StartsWith("Failed to fetch models (kind: builder): caused by: "));
  }
  EXPECT_EQ(format_http_error("Failed to parse API response",
                              decode_failure("expected value at line 1 column 1")),
            "Failed to parse API response (kind: decode): error decoding response body");
  EXPECT_EQ(log.count("ERROR noru_app_lib::llm_client "), 5u);
}

TEST_F(ProviderRequestTest, RedirectsKeepTheKeyWithinTheOrigin) {
  test_support::HttpServer other;
  other.serve("/landing", {.body = "there"});
  server_.serve("/landing", {.body = "here"});
  server_.redirect("/same", server_.url("/landing"), 307);
  server_.redirect("/away", other.url("/landing"), 308);
  server_.redirect("/see-other", server_.url("/landing"), 303);
  server_.redirect("/loop", server_.url("/loop"), 302);
  const HeaderSet headers = {
      {"authorization", "Bearer k"}, {"x-api-key", "k"}, {"x-title", "Noru"}};

  auto same = start_http_request(client_, http::Method::Post, server_.url("/same"))
                  .headers(headers)
                  .json("{}")
                  .send();
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->text().value(), "here");
  EXPECT_EQ(same->url, server_.url("/landing"));
  auto landed = server_.requests().back();
  EXPECT_EQ(landed.method, "POST");
  EXPECT_EQ(landed.body, "{}");
  EXPECT_EQ(landed.header("authorization"), "Bearer k");

  auto away = start_http_request(client_, http::Method::Post, server_.url("/away"))
                  .headers(headers)
                  .json("{}")
                  .send();
  ASSERT_TRUE(away.has_value());
  EXPECT_EQ(away->text().value(), "there");
  ASSERT_EQ(other.request_count(), 1u);
  const auto carried = other.requests().front();
  EXPECT_EQ(carried.header("authorization"), std::nullopt);
  EXPECT_EQ(carried.header("x-api-key"), std::nullopt);
  EXPECT_EQ(carried.header("x-title"), "Noru");
  EXPECT_EQ(carried.body, "{}");

  auto seen =
      start_http_request(client_, http::Method::Post, server_.url("/see-other")).json("{}").send();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(server_.requests().back().method, "GET");
  EXPECT_EQ(server_.requests().back().body, "");

  auto loop = start_http_request(client_, http::Method::Get, server_.url("/loop")).send();
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(http::flag_names(loop.error().flags), "redirect");
  EXPECT_EQ(server_.request_count("/loop"), 11u);
}

TEST_F(ProviderRequestTest, AnAnswerOver16MiBFailsOnlyItsBody) {
  server_.serve("/big", {.body = std::string(kMaxAnswerBytes + 1, 'x')});
  server_.serve("/full", {.body = std::string(kMaxAnswerBytes, 'x')});
  auto big = start_http_request(client_, http::Method::Get, server_.url("/big")).send();
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->version, "HTTP/1.1");
  ASSERT_FALSE(big->bytes().has_value());
  EXPECT_EQ(http::flag_names(big->bytes().error().flags), "body");
  EXPECT_EQ(format_http_error("Failed to parse API response", big->bytes().error()),
            fmt::format("Failed to parse API response (kind: body, url: {}): caused by: the "
                        "answer is longer than 16 MiB",
                        server_.url("/big")));
  auto full = start_http_request(client_, http::Method::Get, server_.url("/full")).send();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->bytes()->size(), kMaxAnswerBytes);
}

}  // namespace
}  // namespace noru
