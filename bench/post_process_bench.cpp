// One post-processing of a transcript against the loopback server (settings to cleaned answer:
// the request body, the header set, the POST, the reply decoded) against a plain libcurl POST of
// the same body with the same headers to the same server, in the same run. The server opens a
// connection per request for both sides. Both answers are checked before any time is trusted.

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "core/json/json.h"
#include "llm_client/post_processing.h"
#include "noru_test/http_server.h"

namespace {

using noru::test_support::HttpServer;

// Measures what the post-processing client adds on top of a bare HTTP POST. Before any timing,
// main runs the client once against the loopback server, checks the answer, and copies the body
// and headers the server received into the fixture. Reference then sends that same request through
// libcurl and must read the same answer. The capture has to come first, because Reference reads
// the fixture's headers when it is built and its body on each post.
constexpr std::string_view kAnswer = "The cleaned transcript, as the model wrote it.";

struct Fixture {
  Fixture() {
    // The phrase has 36 characters, so the loop stops after 56 copies, at 2016.
    std::string transcript;
    while (transcript.size() < 2000) transcript += "so um this is what I said today and ";
    this->transcript = transcript;
    // Both sides take the answer from the content of the first choice, so this shape has to stay
    // in step with Reference::post.
    const nlohmann::json reply{
        {"id", "c1"},
        {"choices",
         nlohmann::json::array({{{"index", 0},
                                 {"message", {{"role", "assistant"}, {"content", kAnswer}}},
                                 {"finish_reason", "stop"}}})},
        {"usage", {{"total_tokens", 512}}}};
    server.serve("/v1/chat/completions", {.body = noru::json::to_text(reply)});
    noru::PostProcessProvider provider{.id = "groq",
                                       .label = "Groq",
                                       .base_url = server.url("/v1"),
                                       .supports_structured_output = false,
                                       .api_format = noru::PostProcessApiFormat::OpenAi};
    // The provider id is the key that ties the selected provider to its model and API key, so the
    // entries below reuse it.
    settings.post_process_provider_id = provider.id;
    settings.post_process_providers = {provider};
    settings.post_process_models = {{provider.id, "model-1"}};
    settings.post_process_api_keys = {{provider.id, "key-1"}};
    settings.post_process_prompts = {{"p", "Clean", "Clean up this transcript: ${output}"}};
    settings.post_process_selected_prompt_id = "p";
  }
  HttpServer server;
  noru::AppSettings settings;
  std::string transcript;
  // What ours sent, which the reference sends too.
  std::string body;
  std::vector<std::string> headers;
};

Fixture& fixture() {
  // Allocated once and never deleted, so the server is not torn down during static destruction.
  static Fixture* f = new Fixture();
  return *f;
}

struct CurlFree {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SlistFree {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

// libcurl may deliver a body in several calls, and the data has no terminating zero. Returning
// anything other than the full byte count would make it abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The plain POST: one easy handle, reused, as a careful hand-written client would.
class Reference {
 public:
  // curl_slist_append copies each string and returns the list's head. The bare "Expect:" stops
  // libcurl from adding that header by itself, which could cost a wait for a 100 Continue reply.
  // The handle does not copy the list, so headers_ keeps it alive between posts.
  Reference() : easy_(curl_easy_init()) {
    curl_slist* list = nullptr;
    for (const std::string& h : fixture().headers) list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "Expect:");
    headers_.reset(list);
  }
  std::string post() {
    std::string answer;
    CURL* c = easy_.get();
    curl_easy_setopt(c, CURLOPT_URL, fixture().server.url("/v1/chat/completions").c_str());
    // libcurl keeps this pointer without copying the data, so the fixture's body must stay
    // unchanged until the transfer ends. The URL above is copied, so a temporary is enough there.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, fixture().body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(fixture().body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    // Failure gives an empty string, which can't equal kAnswer, so the check in main catches it.
    if (curl_easy_perform(c) != CURLE_OK) return {};
    auto reply = noru::json::parse(answer);
    if (!reply) return {};
    return (*reply)["choices"][0]["message"]["content"].get<std::string>();
  }

 private:
  std::unique_ptr<CURL, CurlFree> easy_;
  std::unique_ptr<curl_slist, SlistFree> headers_;
};

void BM_PostProcess_Ours(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(noru::post_process_transcription(f.settings, f.transcript));
}
BENCHMARK(BM_PostProcess_Ours)->MinTime(0.5);

void BM_PostProcess_PlainCurl(benchmark::State& state) {
  // Built outside the loop, so creating the handle and the header list is not timed, and the
  // handle is reused for each post.
  Reference reference;
  for (auto _ : state) benchmark::DoNotOptimize(reference.post());
}
BENCHMARK(BM_PostProcess_PlainCurl)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  Fixture& f = fixture();
  const noru::PostProcessOutcome ours = noru::post_process_transcription(f.settings, f.transcript);
  if (ours != noru::PostProcessOutcome::processed(std::string(kAnswer))) {
    std::printf("ours did not get the answer\n");
    return 1;
  }
  // The call above has just returned, so the newest recorded request is the one it sent.
  const auto sent = f.server.requests().back();
  f.body = sent.body;
  // The host, length and accept headers are left out because libcurl writes its own for them.
  for (const auto& [name, value] : sent.headers)
    if (name != "host" && name != "content-length" && name != "accept")
      f.headers.push_back(fmt::format("{}: {}", name, value));
  // This temporary can be built only now, with the captured headers in place.
  if (Reference().post() != kAnswer) {
    std::printf("the plain POST did not get the answer\n");
    return 1;
  }
  std::printf("both sides post the same %zu-byte body and read the same answer\n", f.body.size());

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\n");
  // The min_time suffix comes from MinTime(0.5) at registration, and the names must match exactly.
  reporter.cost("post-processing vs a plain libcurl POST of its body",
                {"BM_PostProcess_Ours/min_time:0.500"}, {"BM_PostProcess_PlainCurl/min_time:0.500"},
                "goal <= 1.1x");
  return 0;
}
