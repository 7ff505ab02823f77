# make deps | build | test | demo | install | package
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
PORT ?= 8080
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEB_PACKAGES := g++ cmake make pkg-config libboost1.81-dev libsoci-dev libpq-dev libsqlite3-dev \
	sqlite3 unixodbc unixodbc-dev odbc-postgresql libpugixml-dev zlib1g-dev liblz4-dev libgtest-dev \
	postgresql-15 python3 python3-zeep curl \
	libsystemd-dev systemd dpkg-dev file lintian \
	prometheus-cpp-dev prometheus chromium chromium-driver python3-selenium \
	libssl-dev openssl \
	wrk gsoap libgsoap-dev \
	haproxy pgbouncer
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
DEB_PACKAGES += clang-14 libclang-rt-14-dev

.PHONY: deps build test demo install package clean sanitize-build fuzz-build fuzz bench bench-hardening

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	else echo "all Debian packages present"; fi

# The -j of each tree's build; empty when make test builds the three trees at
# once, which then share make's JOBS jobs (cmake --build passes make's job
# server on to the build: hence the + on those lines, which make -n runs too).
BUILD_JOBS ?= -j $(JOBS)

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	+cmake --build $(BUILD_DIR) $(BUILD_JOBS)

# On a fresh machine each is one command: deps first (a quick check when all is there).
# Then the unit and database tests once more under the sanitizers, and each fuzz target as a smoke.
test: deps
	@$(MAKE) --no-print-directory -j $(JOBS) BUILD_JOBS= build sanitize-build fuzz-build
	tests/run_tests.sh $(BUILD_DIR) $(ASAN_DIR) && tests/fuzz/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SMOKE_SECONDS) $(JOBS)

# PORT=8081 when 8080 is taken.
demo: deps
	@$(MAKE) --no-print-directory build
	FENK_DEMO_PORT=$(PORT) tools/demo.sh $(BUILD_DIR)

# make install PREFIX=/opt/fenk [DESTDIR=/tmp/stage]: the layout is in cmake/Packaging.cmake.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The Debian package, into $(BUILD_DIR): fenk_<version>_<arch>.deb.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)

# The unit and database tests once more, with AddressSanitizer and UBSan
# (make test runs them against the same throwaway PostgreSQL).
ASAN_DIR ?= build-asan
sanitize-build:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENK_SANITIZE=ON >/dev/null
	+cmake --build $(ASAN_DIR) $(BUILD_JOBS) --target unit_and_db_tests

# libFuzzer targets in a clang tree: `make fuzz` runs each for FUZZ_SECONDS,
# FUZZ_JOBS at a time; make test runs each for FUZZ_SMOKE_SECONDS.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4
FUZZ_SMOKE_SECONDS ?= 3
fuzz-build:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DFENK_FUZZ=ON >/dev/null
	+cmake --build $(FUZZ_DIR) $(BUILD_JOBS) --target fuzz_targets

fuzz: fuzz-build
	tests/fuzz/run_fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Benchmarks (never part of `make test`): their own PostgreSQL and fenkserver,
# loopback only, a few minutes each; see bench/ and README "Benchmark".
bench: build
	/usr/bin/python3 bench/run_bench.py --build-dir $(BUILD_DIR)

bench-hardening: build
	/usr/bin/python3 bench/run_hardening.py --build-dir $(BUILD_DIR)
