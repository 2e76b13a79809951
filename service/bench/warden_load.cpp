// Load figures of room-warden: 31 reader connections doing "L" reads while a publisher uploads
// 120 packets a second for 5 s. Prints the read latency percentiles and the upload outcome.
//   kirvo_bench_warden_load [seconds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "LoadRun.h"

int main(int argc, char** argv) {
  using namespace kirvo::test;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  RunningWarden w;
  if (!w.ready) {
    std::fprintf(stderr, "room-warden did not start\n");
    return 1;
  }
  LoadResult r = runLoad(w.socket, 31, 120, seconds > 0 ? seconds : 5.0);
  const int status = w.stop();
  std::sort(r.readLatencyUs.begin(), r.readLatencyUs.end());
  auto pct = [&](double p) {
    if (r.readLatencyUs.empty()) return 0.0;
    const std::size_t i = static_cast<std::size_t>(p * double(r.readLatencyUs.size() - 1));
    return r.readLatencyUs[i];
  };
  std::printf("reads %llu (malformed %llu), uploads %llu (refused %llu)\n",
              static_cast<unsigned long long>(r.reads), static_cast<unsigned long long>(r.malformedReads),
              static_cast<unsigned long long>(r.uploads), static_cast<unsigned long long>(r.refusedUploads));
  std::printf("L read latency: p50 %.1f us, p99 %.1f us, max %.1f us\n", pct(0.50), pct(0.99),
              r.readLatencyUs.empty() ? 0.0 : r.readLatencyUs.back());
  std::printf("service exit status %d\n", status);
  return (status == 0 && r.malformedReads == 0 && r.refusedUploads == 0) ? 0 : 1;
}
