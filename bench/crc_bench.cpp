// CRC-32 throughput: the module's GenerateCRC32Sum beside zlib's crc32 on the same buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "runtime/plc_retain.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> data(n);
    uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

void crc_module(benchmark::State& state) {
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            GenerateCRC32Sum(data.data(), static_cast<uint32_t>(data.size()), 0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void crc_zlib(benchmark::State& state) {
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 64 bytes: a small retain file; 1 KiB: every variable of the program retained is about
// that size; 64 KiB: a large block from the host.
BENCHMARK(crc_module)->Name("crc/module")->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(crc_zlib)->Name("crc/zlib")->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace
