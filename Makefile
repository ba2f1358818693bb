# Lumora: the two commands are `make run` and `make test`; everything else is a helper of theirs.
JOBS        ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR    ?= build/test
CMAKE_FLAGS ?=
DEPS_STAMP  := build/.deps-installed

.PHONY: run test deps release test-build format screenshots demo bench install package clean

deps: $(DEPS_STAMP)
$(DEPS_STAMP): scripts/debian-packages.txt scripts/install-deps
	scripts/install-deps
	@mkdir -p build && touch $@

$(RELEASE_DIR)/build.ninja: $(DEPS_STAMP) CMakeLists.txt
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_BUILD_TESTS=OFF $(CMAKE_FLAGS)

$(TEST_DIR)/build.ninja: $(DEPS_STAMP) CMakeLists.txt
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_WERROR=ON $(CMAKE_FLAGS)

release: $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test-build: $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# Opens Lumora on the current display; without one, inside a headless session.
run: release
	@if [ -n "$$DISPLAY" ]; then $(RELEASE_DIR)/src/app/lumora; \
	else echo "No DISPLAY: starting Lumora inside a headless session"; scripts/headless-session $(RELEASE_DIR)/src/app/lumora; fi

# A test that fails is run once more before the run counts as failed: the headless desktops'
# screen-share dialog is answered by a script that can miss it on a starved machine. A real fault
# fails both times.
test: test-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 --repeat until-pass:2

format:
	find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format -i

screenshots: release
	scripts/headless-session scripts/screenshots $(RELEASE_DIR)

demo: release
	scripts/headless-session scripts/demo $(RELEASE_DIR)

bench: release
	scripts/headless-session bench/run $(RELEASE_DIR)

# A Debian package of the release build: build/release/lumora_<version>_<arch>.deb
package: release
	cd $(RELEASE_DIR) && cpack -G DEB
	lintian --pedantic --fail-on error,warning $(RELEASE_DIR)/lumora_*.deb

install: release
	cmake --install $(RELEASE_DIR) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build
