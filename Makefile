# The commands a newcomer uses. SAN=asan or SAN=tsan builds with that
# sanitizer into its own build directory.
SAN ?=
BUILD_DIR := build$(if $(SAN),-$(SAN))
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps configure build test run deb bench clean

all: build

# The package groups of tools/deps.sh that a target needs: 'make run' only
# what building and running the program takes, 'make deb' that and the
# packaging tools, and everything else (the tests' tools too) the rest.
DEPS_GROUPS := run test
run: DEPS_GROUPS := run
deb: DEPS_GROUPS := package

deps:
	@tools/deps.sh $(DEPS_GROUPS)

# ccache keys objects by paths relative to the tree, so a fresh clone reuses
# the objects an earlier checkout compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DVS_SANITIZER=$(SAN) $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600

# Only the program is built: the tests' libraries need not be there.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantrel-sarv
	./$(BUILD_DIR)/vantrel-sarv $(ARGS)

# The Debian package of the install rules, in $(BUILD_DIR)/package/.
deb: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target vantrel-sarv vs_install_documents
	@cd $(BUILD_DIR) && cpack -G DEB
	@ls $(BUILD_DIR)/package/*.deb

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-tsan
