# Convenience wrapper around the CMake build.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PGO_BUILD  ?= build-pgo
FUZZ_SECONDS ?= 60
FUZZ_PROCESSES ?= 1
FUZZ_TARGETS ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local

.PHONY: all configure build program test demo asan fuzz bench pgo install uninstall clean

CORPUS_NOTE = note: ../shared/corpus not found next to the repository: the corpus tests were skipped

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

# Everything, the test suite included.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program and its dictionary only (what demo and install need).
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target nimbolt

# The note on skipped corpus tests comes after ctest's summary, where it is seen.
test: build
	@(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)); status=$$?; \
	    [ -d ../shared/corpus ] || echo "$(CORPUS_NOTE)"; exit $$status

demo: program
	@sh tools/demo.sh $(BUILD)/nimbolt

asan:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBOLT_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@(cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) -LE large); status=$$?; \
	    [ -d ../shared/corpus ] || echo "$(CORPUS_NOTE)"; exit $$status

# libFuzzer targets (clang), each run FUZZ_SECONDS with FUZZ_PROCESSES processes
# (FUZZ_TARGETS: only the targets named).
fuzz:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBOLT_FUZZ=ON -DNIMBOLT_TESTS=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@FUZZ_TARGETS="$(FUZZ_TARGETS)" sh tools/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PROCESSES)

# Optional profile-guided build in $(PGO_BUILD): a profiling build is trained
# on the repository's own files (tools/pgo_train.sh), then the same folder is
# rebuilt from those profiles. The fixed random seed makes the profile stamps,
# which the profiling program carries and is trained on, the same on every
# run, so the result is the same binary each time. The coded bytes are the
# release build's; measured no faster, so the default build stays the plain one.
pgo:
	@cmake -S . -B $(PGO_BUILD) -DCMAKE_BUILD_TYPE=Release -DNIMBOLT_TESTS=OFF \
	    -DCMAKE_CXX_FLAGS="-fprofile-generate -fprofile-update=single -frandom-seed=nimbolt" >/dev/null
	@find $(PGO_BUILD) -name '*.gcda' -delete
	@cmake --build $(PGO_BUILD) -j $(JOBS) --target nimbolt
	@sh tools/pgo_train.sh $(PGO_BUILD)/nimbolt
	@cmake -S . -B $(PGO_BUILD) -DCMAKE_BUILD_TYPE=Release -DNIMBOLT_TESTS=ON \
	    -DCMAKE_CXX_FLAGS="-fprofile-use -fprofile-partial-training -Wno-missing-profile" >/dev/null
	@cmake --build $(PGO_BUILD) -j $(JOBS)

bench: build
	@sh bench/run_bench.sh $(BUILD)/nimbolt

install: program
	@cmake --install $(BUILD)

# Removes what the last install from $(BUILD) put in (the files listed in its
# install_manifest.txt, under the same DESTDIR), then its own folders (data,
# header, Python package) where they are left empty.
uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || { echo "uninstall: no $(BUILD)/install_manifest.txt: nothing was installed from $(BUILD)"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	    target="$(DESTDIR)$$file"; \
	    if [ -e "$$target" ] || [ -L "$$target" ]; then rm -f "$$target" && echo "removed $$target"; fi; \
	done < $(BUILD)/install_manifest.txt
	@sed 's|/[^/]*$$||' $(BUILD)/install_manifest.txt | sort -u -r | while IFS= read -r folder; do \
	    case "$$folder" in */nimbolt) rmdir "$(DESTDIR)$$folder" 2>/dev/null || true ;; esac; \
	done
	@rm -f $(BUILD)/install_manifest.txt

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PGO_BUILD)
