// A 1 GiB download from the loopback server into a partial file against `curl -o` on the same
// address in the same run, and a resumption after a cut at a random offset, which must fetch
// exactly the bytes not yet written. The timed runs skip the digest check (the SHA-256
// benchmark times that); the first download of each side is checked against the digest.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "core/env/env.h"
#include "core/process/process.h"
#include "managers/model/download/resumable.h"
#include "managers/model/download/verify.h"
#include "noru_test/http_server.h"
#include "noru_test/temp_dir.h"
#include "shell/builder.h"

namespace {

// Equals 1,073,741,824 bytes. It is a multiple of 8, so the word-wise fill in fixture_bytes
// reaches the last byte, and main also uses it as the expected size of each download and in the
// resume arithmetic.
constexpr std::size_t kFileBytes = std::size_t{1} << 30;

// Pseudo-random bytes, so that nothing along the way has an easy time.
std::string fixture_bytes() {
  std::string out(kFileBytes, '\0');
  // The fixed seed gives the same bytes, and so the same digest, in every run; only the cut offset
  // further down varies.
  std::mt19937_64 random(11);
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

// Runs curl to its end as a child process, so a timed call includes starting the process as well
// as the transfer. With -s -S the progress meter is off but error messages still appear.
noru::Status curl_download(const std::string& tool, const std::string& url,
                           const std::string& path) {
  noru::SpawnOptions options{.program = tool, .args = {"-s", "-S", "-o", path, url}};
  options.in = noru::Stdio::Null;
  noru::Process child = NORU_TRY(noru::Process::spawn(options));
  const noru::ExitStatus status = NORU_TRY(child.wait());
  // Without -f, curl also exits with zero after an HTTP error page, so main compares the file's
  // digest before it relies on this status.
  if (!status.success())
    return noru::fail(noru::ErrorKind::Internal, "curl ended with {}", status.text());
  return {};
}

std::string describe(const noru::Result<noru::DownloadOutcome>& got) {
  // The error has to be ruled out first, because the next line dereferences the result.
  if (!got) return got.error().message;
  return *got == noru::DownloadOutcome::Complete ? "complete" : "cancelled";
}

}  // namespace

int main(int argc, char** argv) {
  // A missing curl ends the run with 0, so a machine without it skips the benchmark instead of
  // failing it.
  auto found = noru::find_on_path(noru::process_environment(), "curl");
  if (!found) {
    std::printf("the curl tool is not installed: nothing to compare against, not timed\n");
    return 0;
  }
  const std::string tool = found->string();
  // A plain application on the system clock: no window receives the reports.
  auto built = noru::shell::Builder().build();
  if (!built) {
    std::printf("the application did not start: %s\n", built.error().message.c_str());
    return 1;
  }
  noru::shell::App app = std::move(*built);
  noru::test_support::TempDir dir;
  noru::test_support::HttpServer server;
  std::string digest;
  {
    std::string bytes = fixture_bytes();
    // The digest must be taken before the next line moves the bytes into the server. The move also
    // avoids holding a second gigabyte copy.
    digest = noru::test_support::sha256_hex(bytes);
    server.serve("/model.bin", {.body = std::move(bytes)});
  }
  const std::string url = server.url("/model.bin");
  const std::filesystem::path ours_path = dir / "ours.partial";
  const std::filesystem::path curl_path = dir / "curl.bin";
  const auto no_events = [](const noru::DownloadEvent&) {};
  // Nothing cancels this token, so downloads given it can end only by completing or by failing.
  const noru::CancellationToken never;

  // Check both sides' files before trusting a time.
  {
    const noru::ResumableDownload d{url, ours_path, kFileBytes, digest};
    auto got = noru::download_resumable(app.handle(), "bench", d, never, no_events);
    auto theirs = curl_download(tool, url, curl_path.string());
    auto curl_digest = noru::sha256_file_hex(curl_path);
    // A result that holds an error compares unequal to any value, so a failed download and an
    // unreadable curl file both land here.
    if (got != noru::DownloadOutcome::Complete || !theirs || curl_digest != digest) {
      std::printf("downloads differ: ours %s, curl %s\n", describe(got).c_str(),
                  theirs ? (curl_digest ? curl_digest->c_str() : "unreadable")
                         : theirs.error().message.c_str());
      return 1;
    }
    std::printf("both wrote %zu bytes with SHA-256 %s\n", kFileBytes, digest.c_str());
    // The next phase uses the same partial path and must start from nothing, or its first download
    // would find this finished file.
    std::filesystem::remove(ours_path);
    std::filesystem::remove(curl_path);
  }

  // The cut: cancelled once the reports pass a random offset, then resumed.
  {
    std::random_device seed;
    // The bounds keep the cut strictly inside the file: a report of 0 bytes cannot trigger it, and
    // at least one byte lies beyond it.
    const std::uint64_t cut = std::uniform_int_distribution<std::uint64_t>(1, kFileBytes - 1)(seed);
    noru::CancellationToken token;
    const noru::ResumableDownload d{url, ours_path, kFileBytes, digest};
    auto first = noru::download_resumable(app.handle(), "bench", d, token,
                                          [&](const noru::DownloadEvent& e) {
                                            // Reports arrive at intervals, so the first one at or
                                            // past the cut may lie beyond it. The checks below
                                            // therefore use the file's real size and not the cut.
                                            if (e.downloaded >= cut) token.cancel();
                                          });
    // Must be read between the two downloads, since the second one extends this same file.
    const std::uint64_t on_disk = std::filesystem::file_size(ours_path);
    std::optional<std::uint64_t> resumed_from;
    std::uint64_t last = 0;
    auto second = noru::download_resumable(app.handle(), "bench", d, never,
                                           [&](const noru::DownloadEvent& e) {
                                             if (e.kind != noru::DownloadEvent::Kind::Progress)
                                               return;
                                             // The first progress report is taken as the offset
                                             // the resumption started from, and the last one as
                                             // where it ended; their difference is what was
                                             // fetched.
                                             if (!resumed_from) resumed_from = e.downloaded;
                                             last = e.downloaded;
                                           });
    // The resumption was the latest download, so its request is the last one the server recorded.
    const auto range = server.requests().back().header("range");
    const std::uint64_t fetched = resumed_from ? last - *resumed_from : 0;
    // With 400,031,744 bytes on disk and a resume from there, 673,710,080 are fetched and the
    // result is 0. A resume from 400,000,000 would fetch 673,741,824 and give 31,744. A shortfall
    // wraps around to a huge unsigned number, so it fails the zero check too.
    const std::uint64_t refetched = on_disk + fetched - kFileBytes;
    std::printf(
        "cut at %llu: %llu bytes on disk, resumed with %s, fetched %llu bytes, %llu of them "
        "already written; %s\n",
        static_cast<unsigned long long>(cut), static_cast<unsigned long long>(on_disk),
        range ? range->c_str() : "no range", static_cast<unsigned long long>(fetched),
        static_cast<unsigned long long>(refetched), describe(second).c_str());
    // The figures are printed before this check so that a failing run still shows them. An absent
    // Range header also compares unequal and fails.
    if (first != noru::DownloadOutcome::Cancelled || second != noru::DownloadOutcome::Complete ||
        range != fmt::format("bytes={}-", on_disk) || refetched != 0)
      return 1;
    std::filesystem::remove(ours_path);
  }

  benchmark::RegisterBenchmark(
      "download/1GiB/ours",
      [&](benchmark::State& state) {
        const noru::ResumableDownload d{url, ours_path, kFileBytes, std::nullopt};
        for (auto _ : state) {
          // Each pass must begin without a partial file, otherwise it would measure a resumption.
          // The removal falls inside the timed loop on both sides.
          std::filesystem::remove(ours_path);
          benchmark::DoNotOptimize(
              noru::download_resumable(app.handle(), "bench", d, never, no_events));
        }
        std::filesystem::remove(ours_path);
      })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  // Wall-clock time is needed because curl works in another process, whose CPU time this process's
  // own counter would not include.
  benchmark::RegisterBenchmark(
      "download/1GiB/curl",
      [&](benchmark::State& state) {
        for (auto _ : state) {
          std::filesystem::remove(curl_path);
          benchmark::DoNotOptimize(curl_download(tool, url, curl_path.string()));
        }
        std::filesystem::remove(curl_path);
      })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();

  // Fewer repetitions than the default: each writes a gigabyte.
  std::vector<char*> args(argv, argv + argc);
  // The argument list keeps a raw pointer into this string, so it must outlive the run and stay
  // unmodified.
  std::string repetitions = "--benchmark_repetitions=5";
  // Placed directly after the program name, ahead of any flags from the command line.
  args.insert(args.begin() + 1, repetitions.data());
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(static_cast<int>(args.size()), args.data(), reporter);
  std::printf("\nspeed against curl -o (1 GiB from the loopback server):\n");
  // The suffixes come from Iterations(1) and UseRealTime() in the registrations; changing either
  // there changes the names to look up here.
  reporter.speed_up("1 GiB download vs curl -o", {"download/1GiB/ours/iterations:1/real_time"},
                    {"download/1GiB/curl/iterations:1/real_time"}, "goal >= 0.9x");
  benchmark::Shutdown();
  return 0;
}
