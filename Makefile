# Quick start: `make run` starts Ovelo, `make test` runs every test suite.
# Both install what is missing first (Debian packages, npm packages) and build.

BUILD ?= build
JOBS ?= $(shell nproc)
# make install: where Ovelo goes (DESTDIR, when given, is put in front of it).
PREFIX ?= /usr/local
UI_SOURCES := $(shell find ui/src ui/index.html ui/public -type f 2>/dev/null) \
              ui/package.json ui/vite.config.ts $(wildcard ui/tsconfig*.json)

.PHONY: all deps ui build protocol test test-layers test-lint test-core test-libcxx test-fuzz test-ui test-e2e run bench \
        clean fuzz install package test-package

all: build

deps:
	@scripts/install-deps.sh

ui/node_modules/.package-lock.json: ui/package-lock.json
	cd ui && npm ci --no-audit --no-fund
	@touch $@

ui/dist/index.html: ui/node_modules/.package-lock.json $(UI_SOURCES)
	cd ui && npm run build

ui: deps ui/dist/index.html

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps ui $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The interface's TypeScript of the protocol, written again from the core's declarations
# (commit the result). The core test protocol_ts_current fails while it differs.
protocol: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target protocol_ts

test: build
	$(MAKE) --no-print-directory test-layers test-lint test-core test-package test-libcxx test-fuzz test-ui test-e2e

# The folders of src/ include only folders below them (no include cycle between folders), and
# only src/platform/ calls what a single system has.
test-layers:
	node scripts/check-layers.mjs
	node scripts/check-platform.mjs

# The interface's code: lint errors and unformatted files fail the tests.
test-lint: ui/node_modules/.package-lock.json
	cd ui && npm run --silent lint && npm run --silent format:check

test-core:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The core built a second time with clang and LLVM's C++ library, without GTK, and its tests
# run (build-libcxx; see scripts/test-libcxx.sh).
test-libcxx:
	JOBS=$(JOBS) scripts/test-libcxx.sh

# A short run of each libFuzzer target (clang with sanitizers, its own build folder);
# FUZZ_SECONDS=600 make test-fuzz runs longer. See fuzz/README.md.
test-fuzz:
	@OVELO_WITH_FUZZ=1 scripts/install-deps.sh
	JOBS=$(JOBS) scripts/fuzz-smoke.sh

test-ui:
	cd ui && npx vitest run

test-e2e:
	cd ui && OVELO_BINARY=$(abspath $(BUILD))/ovelo node e2e/run.mjs

# The executable, its desktop module, the desktop entry, the icons and the man page.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# make install into a temp folder and the Debian package extracted into another, each run and
# checked as installed (scripts/check-package.sh).
test-package:
	scripts/check-package.sh $(BUILD)

run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ] && $(BUILD)/ovelo --has-desktop; then \
	  exec $(BUILD)/ovelo; \
	else \
	  echo "No display found: starting Ovelo in browser mode; open the address below."; \
	  exec $(BUILD)/ovelo --serve; \
	fi

bench: build
	@OVELO_WITH_BENCH=1 scripts/install-deps.sh
	cmake --build $(BUILD) --target bench_all -j $(JOBS)
	$(BUILD)/bench/run-benchmarks.sh

clean:
	rm -rf $(BUILD) ui/dist
