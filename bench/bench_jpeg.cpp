// Converts an A4 scan (24-bit BMP) at 300 and 600 dpi to JPEG with the station's conversion
// and with libjpeg-turbo's cjpeg (-quality 90 -dct float) on the same file, each in a fresh
// process, and prints the median wall time and the peak resident memory of both.
//
//   bench_jpeg [runs]            (default 5 runs per case)
//   bench_jpeg --convert BMP JPG DPI   (the child process: one conversion)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/imaging/bitmap.h"
#include "station/core/scanjob.h"
#include "station/core/scanserver_jpeg.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCjpeg = "/usr/bin/cjpeg";

// A page-like picture: a smooth background, dark "text" strokes, a photo-like patch with
// noise, so that the encoder meets flat, sharp and busy blocks.
std::uint8_t Sample(int x, int y, int c, std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  const int noise = static_cast<int>(seed >> 28) - 8;
  int v = 235 - (x + y) / 64 % 20 + c * 3;
  if ((y / 12) % 4 == 1 && (x / 5) % 7 < 4 && (x * 7 + y * 3) % 11 < 6) v = 30 + c * 10;
  if (x % 1000 > 600 && y % 1400 > 900) v = (x * (c + 1) + y * (3 - c)) / 9 % 256 + noise * 3;
  return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255));
}

void WritePage(const std::string& path, int w, int h) {
  vcl::TBitmap b;
  b.SetSize(w, h, vcl::TPixelFormat::pf24bit);
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = Sample(x, y, c, seed);
  }
  b.SaveToFile(path);
}

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
};

// Runs argv in a fresh process; wall time around fork to reaping, peak RSS from wait4.
Run Measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

Run Median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[runs.size() / 2];
  for (const Run& r : runs) m.maxRssKb = std::max(m.maxRssKb, r.maxRssKb);
  return m;
}

bool SameAfterHead(const fs::path& a, const fs::path& b) {
  auto read = [](const fs::path& p) {
    std::vector<char> bytes(fs::file_size(p));
    std::FILE* f = std::fopen(p.c_str(), "rb");
    const std::size_t n = f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    if (f) std::fclose(f);
    bytes.resize(n);
    return bytes;
  };
  const std::vector<char> x = read(a), y = read(b);
  return x.size() == y.size() && x.size() > 20 &&
         std::equal(x.begin() + 20, x.end(), y.begin() + 20);
}

int Convert(const char* bmp, const char* jpg, const char* dpi) {
  {
    std::lock_guard<std::mutex> lock(scanserver::ScanJobLock);
    scanserver::ScanResolution = std::atoi(dpi);
  }
  scanserver::ConvertBmpToJpeg(bmp, jpg);
  return 0;
}

void Case(const std::string& self, const fs::path& dir, int dpi, int runs) {
  const int w = static_cast<int>(8.27 * dpi + 0.5), h = static_cast<int>(11.69 * dpi + 0.5);
  const fs::path page = dir / ("page" + std::to_string(dpi) + ".bmp");
  const fs::path link = dir / "sctmp.bmp", ours = dir / "sctmp.jpg", theirs = dir / "cjpeg.jpg";
  WritePage(page.string(), w, h);
  std::vector<Run> a, b;
  for (int i = 0; i < runs; ++i) {
    fs::create_hard_link(page, link);  // the conversion deletes its input
    a.push_back(Measure({self, "--convert", link.string(), ours.string(), std::to_string(dpi)}));
    b.push_back(Measure(
        {kCjpeg, "-quality", "90", "-dct", "float", "-outfile", theirs.string(), page.string()}));
  }
  const Run ra = Median(a), rb = Median(b);
  std::printf("A4 %4d dpi %5dx%-5d BMP %6.1f MB  JPEG %5.2f MB\n", dpi, w, h,
              fs::file_size(page) / 1e6, fs::file_size(ours) / 1e6);
  std::printf("  ConvertBmpToJpeg  %7.3f s  peak RSS %7.1f MB\n", ra.seconds, ra.maxRssKb / 1024.0);
  std::printf("  cjpeg             %7.3f s  peak RSS %7.1f MB\n", rb.seconds, rb.maxRssKb / 1024.0);
  std::printf("  ratio             %7.3f x  memory   %7.3f x\n", ra.seconds / rb.seconds,
              static_cast<double>(ra.maxRssKb) / rb.maxRssKb);
  std::printf("  same bytes after the 20-byte head: %s\n",
              SameAfterHead(ours, theirs) ? "yes" : "NO");
  fs::remove(page);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--convert") == 0)
    return Convert(argv[2], argv[3], argv[4]);
  if (access(kCjpeg, X_OK) != 0) {
    std::fprintf(stderr, "%s (libjpeg-turbo-progs) is needed for the comparison\n", kCjpeg);
    return 1;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("bench_jpeg_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::printf("median of %d runs, each in a fresh process\n", runs);
  for (int dpi : {300, 600}) Case(self, dir, dpi, runs);
  fs::remove_all(dir);
  return 0;
}
