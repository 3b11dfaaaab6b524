# Quick start: `make run` plays on the bundled map, `make test` runs every test.
# Both install what they need first (Debian packages, as root or through sudo).

PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
	libgtest-dev libbenchmark-dev libglfw3-dev libglew-dev libopenal-dev libopenal1 \
	libsndfile1-dev \
	libenet-dev libdeflate-dev libcglm-dev libstb-dev liblodepng-dev libinih-dev \
	nlohmann-json3-dev libimgui-dev libcurl4-openssl-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core \
	libx11-dev libxtst-dev iproute2

# Only `make package` needs these: the .deb's library dependencies and Debian's package checker.
PACKAGE_TOOLS := dpkg-dev lintian

JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
export CW_FUZZ_SECONDS ?= 20
# Tests, benchmarks and the soak run where only loopback exists (where the machine allows it):
# a stray address fails the run instead of leaving the machine.
LOOPBACK_ONLY := ../tools/loopback-only.sh

.PHONY: all deps build run test test-plain test-asan bench soak package clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/run && ./client default.vxl

$(ASAN)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCW_SANITIZE=ON

test-plain: build
	cd $(BUILD) && $(LOOPBACK_ONLY) ../tools/with-xvfb.sh ctest --output-on-failure -j $(JOBS)

test-asan: deps $(ASAN)/build.ninja
	ninja -C $(ASAN) -j $(JOBS)
	cd $(ASAN) && $(LOOPBACK_ONLY) ../tools/with-xvfb.sh ctest --output-on-failure -j $(JOBS)

test: test-plain test-asan

bench: build
	cd $(BUILD) && for b in $$(ls *_bench 2>/dev/null); do $(LOOPBACK_ONLY) ../tools/with-xvfb.sh ./$$b || exit 1; done

# The soak (not in `make test`): a round of SOAK_MINUTES with 31 bots, the client recording
# a demo, then the same for SOAK_ASAN_MINUTES in the sanitizer build, whose findings abort
# it. Each prints its memory and frame figures; the plain build's must stay in bounds, and
# the sanitizer build must find nothing.
SOAK_MINUTES ?= 30
SOAK_ASAN_MINUTES ?= 10
soak: build $(ASAN)/build.ninja
	ninja -C $(BUILD) -j $(JOBS) round_soak
	ninja -C $(ASAN) -j $(JOBS) round_soak devserver assets
	@cd $(BUILD) && $(LOOPBACK_ONLY) ../tools/with-xvfb.sh ./round_soak --minutes $(SOAK_MINUTES); plain=$$?; \
	cd ../$(ASAN) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
		$(LOOPBACK_ONLY) ../tools/with-xvfb.sh ./round_soak --minutes $(SOAK_ASAN_MINUTES); sanitized=$$?; \
	echo "soak: plain build $$([ $$plain = 0 ] && echo passed || echo failed), sanitizer build $$([ $$sanitized = 0 ] && echo passed || echo failed)"; \
	[ $$plain = 0 ] && [ $$sanitized = 0 ]

# A .deb in build/ (installs to /usr: the game in /usr/games), then lintian's verdict on it.
package: build
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGE_TOOLS)"
	rm -f $(BUILD)/cratewar_*.deb
	cd $(BUILD) && cpack -G DEB
	lintian --display-info $(BUILD)/cratewar_*.deb

clean:
	rm -rf $(BUILD) $(ASAN)
