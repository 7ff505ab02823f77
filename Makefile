# make deps | build | test | demo
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEB_PACKAGES := g++ cmake make pkg-config libboost1.81-dev libsoci-dev libpq-dev libsqlite3-dev \
	sqlite3 unixodbc unixodbc-dev odbc-postgresql libpugixml-dev zlib1g-dev libgtest-dev \
	postgresql-15 python3 python3-zeep curl

.PHONY: deps build test demo clean

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	else echo "all Debian packages present"; fi

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	tests/run_tests.sh $(BUILD_DIR)

demo: build
	tools/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
