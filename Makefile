# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Each installs the packages it needs first (scripts/install-deps.sh).

JOBS ?= $(shell nproc)
RUN_BUILD ?= build
TEST_BUILD ?= build-test
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
PACKAGE_BUILD ?= build-package

.PHONY: run test bench deps build package

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DVORPEL_BUILD_TESTS=OFF -DVORPEL_BUILD_BENCH=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS) --target vorpel-dovuva serve_site

# Opens the shell on the bundled demo site (the production site is not
# reachable from here); see README.md for running it against the real site.
run: build
	scripts/run-demo.sh $(RUN_BUILD)

# Tests run with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as
# errors; then the runtime's and the shell's unit tests again under
# ThreadSanitizer, in a build of their own. The test build also compiles
# every benchmark (it does not run them), so `make bench` cannot break
# unnoticed.
test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	      -DVORPEL_SANITIZE=ON -DVORPEL_WERROR=ON -DVORPEL_BUILD_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	      -DVORPEL_TSAN=ON -DVORPEL_WERROR=ON -DVORPEL_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target runtime_test shell_test menu_module_test
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tsan

# It ends with the settled table of shell/floor ratios (bench/settle.sh, which
# also writes it to $(BENCH_BUILD)/bench-table.txt and .csv), whose start-up
# rows replace a separate start-up comparison. The bridge's timeline marks stay
# off here: they belong to bench/bridge/trace_bench.sh's build.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVORPEL_BUILD_TESTS=OFF \
	      -DVORPEL_BRIDGE_TRACE=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	scripts/run-benchmarks.sh $(BENCH_BUILD)
	scripts/e2e/run-in-sandbox.sh --xvfb -- $(BENCH_BUILD)/bench/menu/menu_startup
	bench/settle.sh $(BENCH_BUILD)

# The Debian package, from an optimised build with Debian's hardening flags
# (dpkg-buildflags), in $(PACKAGE_BUILD)/deb/ (cmake/Packaging.cmake).
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release \
	      -DVORPEL_BUILD_TESTS=OFF -DVORPEL_BUILD_BENCH=OFF \
	      -DCMAKE_C_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)" \
	      -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)" \
	      -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	      -DCMAKE_MODULE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)" \
	      -DCMAKE_SHARED_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	tests/package/make-package.sh cpack $(PACKAGE_BUILD) $(PACKAGE_BUILD)/deb

# --- The soak run and the fuzzing campaigns -----------------------------------
# `make soak`: the full soak run (about an hour) on an optimised build, in the
# end-to-end sandbox (bench/soak/README.md); its short version is part of
# `make test`. `make fuzz`: every fuzz target for FUZZ_SECONDS each, from the
# corpus kept in the repository, which it minimises again (fuzz/run.sh).
SOAK_BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: soak fuzz

soak: deps
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DVORPEL_BUILD_TESTS=OFF -DVORPEL_BUILD_BENCH=OFF
	cmake --build $(SOAK_BUILD) -j $(JOBS) --target vorpel-dovuva serve_site
	bench/soak/soak.sh $(SOAK_BUILD)

fuzz: deps
	JOBS=$(JOBS) fuzz/run.sh --seconds $(FUZZ_SECONDS) --build $(FUZZ_BUILD)
