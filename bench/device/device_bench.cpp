// Cost of building the device identity record and its bootstrap script.
// On the macOS profile the `ioreg` child process dominates; the benchmarks
// with an in-memory reader show what everything else costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/bootstrap_script.hpp"
#include "device/device_identity.hpp"
#include "device/install_id.hpp"
#include "device/program_output.hpp"

namespace {

using namespace vorpel;

constexpr AppIdentity app{"com.vorpeldovuva.desktop", "0.1.0"};

constexpr const char* ioreg_output =
    "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000248, registered>\n"
    "    {\n"
    "      \"IOPlatformSerialNumber\" = \"C02XK1ABCDEF\"\n"
    "      \"IOPlatformUUID\" = \"5D3A2E6C-8F4B-4C1E-9A7D-2B6F0E1C3D4A\"\n"
    "    }\n";

// Puts a stand-in `ioreg` (a shell script printing real-looking output) first
// on PATH for the whole run.
void install_fake_ioreg() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir_template[] = "/tmp/vorpel-bench-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string program = dir + "/ioreg";
    std::ofstream(program) << "#!/bin/sh\ncat <<'EOF'\n" << ioreg_output << "EOF\n";
    ::chmod(program.c_str(), 0755);
    const std::string path = dir + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
}

std::string script_for(const DeviceProfile& profile) {
    return device_bootstrap_script(device_identity_json(collect_device_identity(profile, app)));
}

void BM_CollectDeviceIdentity_Linux(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(collect_device_identity(linux_device_profile(), app));
    }
}
BENCHMARK(BM_CollectDeviceIdentity_Linux);

void BM_DeviceBootstrapScript_Linux(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(script_for(linux_device_profile()));
    }
}
BENCHMARK(BM_DeviceBootstrapScript_Linux);

void BM_CollectDeviceIdentity_MacosStandInIoreg(benchmark::State& state) {
    install_fake_ioreg();
    for (auto _ : state) {
        benchmark::DoNotOptimize(collect_device_identity(macos_device_profile(), app));
    }
}
BENCHMARK(BM_CollectDeviceIdentity_MacosStandInIoreg)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DeviceBootstrapScript_MacosStandInIoreg(benchmark::State& state) {
    install_fake_ioreg();
    for (auto _ : state) {
        benchmark::DoNotOptimize(script_for(macos_device_profile()));
    }
}
BENCHMARK(BM_DeviceBootstrapScript_MacosStandInIoreg)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The child process alone: spawn, read its output, reap it.
void BM_IoregChildProcessOnly(benchmark::State& state) {
    install_fake_ioreg();
    static constexpr const char* args[] = {"-rd1", "-c", "IOPlatformExpertDevice"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_for_output("ioreg", args));
    }
}
BENCHMARK(BM_IoregChildProcessOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Everything but the child: extraction, fingerprint, JSON and script text.
void BM_DeviceBootstrapScript_MacosWithoutChild(benchmark::State& state) {
    const DeviceProfile in_memory{
        "macos", "aarch64", [](std::string_view) { return extract_platform_uuid(ioreg_output); }};
    for (auto _ : state) {
        benchmark::DoNotOptimize(script_for(in_memory));
    }
}
BENCHMARK(BM_DeviceBootstrapScript_MacosWithoutChild);

}  // namespace

BENCHMARK_MAIN();
