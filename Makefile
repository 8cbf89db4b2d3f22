# The two set-up commands of the README: `make run` and `make test`.
# Both install what is missing, configure and build first.

# Settings are taken from the command line (`make test JOBS=1`), never from
# the environment: a PREFIX or BUILD_DIR some other tool exported must not
# change what these commands do.
BUILD_DIR := build
DEB_BUILD_DIR := build-deb
PREFIX := /usr/local
JOBS := $(shell nproc)
CMAKE_FLAGS :=

# The build takes its compiler and flags from the tree and CMAKE_FLAGS
# (-DCMAKE_CXX_COMPILER=...), not from variables that CMake would otherwise
# read from the environment at the first configure.
unexport CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS CMAKE_BUILD_TYPE CMAKE_TOOLCHAIN_FILE \
  CMAKE_GENERATOR CMAKE_PREFIX_PATH CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER

.PHONY: all deps configure build run test unit e2e bench fuzz install deb format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@bash scripts/test.sh $(BUILD_DIR) $(JOBS)

unit: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L e2e

bench: build
	@bash bench/run.sh $(BUILD_DIR)

fuzz: deps
	@bash tests/fuzz/run.sh

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	@bash packaging/register.sh $(PREFIX)

# The Debian package, from a build of its own: installed under /usr, built
# with Debian's compiler flags (hardening included), and marked as installed
# by dpkg. The package lands in $(DEB_BUILD_DIR)/deb/.
deb: deps
	@CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  cmake -S . -B $(DEB_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	    -DLUMEVARDE_PACKAGE_MANAGER=dpkg -DLUMEVARDE_BUILD_TESTS=OFF -DLUMEVARDE_BUILD_BENCH=OFF \
	    $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(DEB_BUILD_DIR) -j $(JOBS)
	@bash packaging/deb/build-deb.sh $(DEB_BUILD_DIR) $(DEB_BUILD_DIR)/deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD_DIR)
