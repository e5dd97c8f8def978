// Serving a 1 MB script from the embedded asset table, decompressed per request, next to
// reading the same file from disk in the same run; and the same script fetched from the page
// server over HTTP. Every side checks its bytes before it is timed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <brotli/encode.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "config/assets.h"
#include "core/files/unique_fd.h"
#include "core/thread/thread.h"
#include "noru_test/temp_dir.h"
#include "shell/web/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Compares three ways of getting the same script bytes: a table lookup that decompresses, a plain
// file read, and an HTTP GET over loopback. main generates the script once, then puts it into the
// table as brotli, into a temporary file, and behind a page server whose asset callback resolves
// from that same table. Each route must return exactly the generated bytes before any benchmark is
// registered. The benchmark bodies hold main's locals by reference, so those must outlive the run,
// and the ratios can be printed only after the reporter has collected the times.
constexpr std::string_view kKey = "/assets/index-4f9a1c.js";
constexpr std::size_t kBodyBytes = 1 << 20;

void require(bool ok, const char* what) {
  // Exits rather than asserting, so the checks also hold in builds with NDEBUG and no timing is
  // reported after a failed one.
  if (!ok) {
    std::fprintf(stderr, "assets_bench: %s\n", what);
    std::exit(1);
  }
}

// About 1 MB of minified-bundle-like script: short declarations, calls, string and number
// literals over a small vocabulary, so that it compresses as a real bundle does.
std::string script_body() {
  // The fixed seed makes each run of a build time the same script. Several draws share one
  // argument list, whose evaluation order is up to the compiler, so the bytes can differ between
  // compilers.
  std::mt19937_64 rng(7);
  const std::vector<std::string_view> words = {
      "settings", "history", "model",   "recording", "transcript", "language", "shortcut",
      "overlay",  "device",  "status",  "provider",  "prompt",     "update",   "volume",
      "entry",    "theme",   "payload", "listener",  "binding",    "notice",   "download"};
  const std::vector<std::string_view> calls = {
      "useState",      "useEffect",     "invoke",         "listen",          "createElement",
      "Object.assign", "Array.isArray", "JSON.stringify", "Promise.resolve", "t"};
  auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
  std::string out;
  // The last statement starts below kBodyBytes and may run past it; the longest one is far under
  // 256 characters, so the string never reallocates.
  out.reserve(kBodyBytes + 256);
  int counter = 0;
  while (out.size() < kBodyBytes) {
    switch (rng() % 5) {
      case 0:
        // The suffix wraps so that names recur as they do in real code: counter 100 gives 3 here
        // and 11 in the function case, which takes it modulo 89.
        fmt::format_to(std::back_inserter(out), "const {}{}=", pick(words), counter++ % 97);
        fmt::format_to(std::back_inserter(out), "{}(\"{}_{}\",{});", pick(calls), pick(words),
                       pick(words), rng() % 1000);
        break;
      case 1:
        fmt::format_to(std::back_inserter(out), "function {}{}(e,n){{return e.{}?n:{}(e);}}",
                       pick(words), counter++ % 89, pick(words), pick(calls));
        break;
      case 2:
        // Doubled braces are literal ones in fmt, so this yields text such as
        // model.theme=({entry:e,volume:n})=>e&&n;
        fmt::format_to(std::back_inserter(out), "{}.{}=({{{}:e,{}:n}})=>e&&n;", pick(words),
                       pick(words), pick(words), pick(words));
        break;
      case 3:
        fmt::format_to(std::back_inserter(out), "if({}.length>{}){}(\"{}.{}.{}\");", pick(words),
                       rng() % 64, pick(calls), pick(words), pick(words), pick(words));
        break;
      default:
        // The one case that ends a line, which keeps lines long as in minified code. The cast
        // makes fmt print a letter: a remainder of 2 gives c, not 99.
        fmt::format_to(std::back_inserter(out), "export{{{} as {}}};\n", pick(words),
                       static_cast<char>('a' + rng() % 26));
        break;
    }
  }
  // Cuts the last statement wherever the limit falls, so the size is exactly 1,048,576 bytes;
  // nothing here parses the script.
  out.resize(kBodyBytes);
  return out;
}

// As the asset embedder stores files.
std::string brotli(std::string_view bytes) {
  // Goes in as the capacity of the output, an upper bound for this input, and comes back as the
  // number of bytes written.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  const bool ok =
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data()));
  require(ok, "brotli compression failed");
  out.resize(size);
  return out;
}

// Open and read the whole file, as a server that serves from disk would per request.
std::string read_from_disk(const char* path) {
  std::string bytes;
  const noru::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  // A failed open or fstat yields an empty string, which main's comparison with the body catches
  // before timing starts.
  if (!file) return bytes;
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A read may return less than asked, so the loop continues from done; end of file or an
      // error stops it, and the resize below drops the unfilled tail.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  return bytes;
}

// One keep-alive connection to the page server, fetching as a page's script import does.
class Fetcher {
 public:
  explicit Fetcher(std::uint16_t port) : stream_(ioc_), host_(fmt::format("127.0.0.1:{}", port)) {
    beast::error_code ec;
    stream_.socket().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
    require(!ec, "cannot connect to the page server");
    // Beast reads as much as the buffer has room for, 512 bytes when it is new; a browser
    // reads far larger pieces.
    buffer_.reserve(64 * 1024);
  }

  std::string get(std::string_view target) {
    // 11 means HTTP/1.1, where connections persist by default, so later calls can reuse this one.
    http::request<http::empty_body> req{http::verb::get,
                                        beast::string_view(target.data(), target.size()), 11};
    req.set(http::field::host, host_);
    req.set("Sec-Fetch-Site", "same-origin");
    req.set("Sec-Fetch-Dest", "script");
    beast::error_code ec;
    http::write(stream_, req, ec);
    // A parser handles a single message, so each response gets a new one, while buffer_ stays with
    // the connection because it may hold bytes read past a message.
    http::response_parser<http::string_body> parser;
    parser.body_limit(4 * kBodyBytes);
    // Skipped after a failed write, so that the write's error is still in ec for the check below.
    if (!ec) http::read(stream_, buffer_, parser, ec);
    require(!ec, "the page server's answer failed");
    require(parser.get().result() == http::status::ok, "the page server did not answer 200");
    // Both calls work on temporaries, so the body is moved out and the timing includes no extra 1
    // MB copy.
    return parser.release().body();
  }

 private:
  // Must stay declared before stream_, which is constructed from it.
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string host_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string body = script_body();
  const std::string stored = brotli(body);
  std::printf("asset %zu bytes, stored %zu bytes (brotli quality %d)\n", body.size(), stored.size(),
              BROTLI_MAX_QUALITY);
  const auto table =
      noru::config::EmbeddedAssetTable::from_entries({{std::string(kKey), stored, body.size()}});

  noru::test_support::TempDir dir;
  const std::string file = (dir / "index.js").string();
  noru::test_support::write_file(file, body);

  noru::shell::web::ServerOptions options;
  options.assets = [table](std::string_view path) {
    return noru::config::resolve_asset(table, path);
  };
  options.content_security_policy = "default-src 'self'";
  auto server = noru::shell::web::Server::start(std::move(options), noru::default_thread_factory());
  require(server.has_value(), "the page server did not start");
  Fetcher fetcher((*server)->port());

  {
    const auto served = noru::config::resolve_asset(table, kKey);
    // A missing asset fails here and ends the process, so the next line can dereference served.
    require(served && served->bytes == body, "the table serves other bytes");
    require(served->content_type.starts_with("text/javascript"), "the table serves another type");
    require(read_from_disk(file.c_str()) == body, "the file holds other bytes");
    require(fetcher.get(kKey) == body, "the page server serves other bytes");
  }

  // The names must match those given to reporter.cost below: a name without a recorded time makes
  // its ratio line vanish silently.
  benchmark::RegisterBenchmark("asset/table/resolve_asset", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(noru::config::resolve_asset(table, kKey));
    // Counts decompressed bytes on every route, so the throughput figures compare directly
    // although the table holds fewer.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  });
  benchmark::RegisterBenchmark("asset/disk/open_read", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_from_disk(file.c_str()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  });
  // The connection was opened beforehand, so its set-up is not in the figure.
  benchmark::RegisterBenchmark("asset/http/page_server_get", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(fetcher.get(kKey));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
  });

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\ncost over reading the file from disk:\n");
  // Divides the first list's fastest time by the second's: 2 ms against 0.5 ms prints 4.00x.
  reporter.cost("asset from the table (decompressed) / file read", {"asset/table/resolve_asset"},
                {"asset/disk/open_read"}, "reported; no goal");
  reporter.cost("asset over HTTP from the page server / file read", {"asset/http/page_server_get"},
                {"asset/disk/open_read"}, "reported; no goal");
  benchmark::Shutdown();
  (*server)->stop();
  return 0;
}
