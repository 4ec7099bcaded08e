# The two commands a fresh machine needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build run install package test test-host test-ui test-sidecar test-e2e bench fuzz clean

all: build

deps:
	scripts/install-deps

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	scripts/run-app $(BUILD_DIR)/vantrel

# The program into $(PREFIX)/bin, with everything it finds beside it (share/vantrel,
# lib/vantrel, the desktop entry, the .vantrelx type, the icon); then the desktop's caches of
# that prefix are refreshed.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if command -v update-mime-database >/dev/null; then update-mime-database "$(PREFIX)/share/mime"; fi
	@if command -v update-desktop-database >/dev/null; then update-desktop-database "$(PREFIX)/share/applications"; fi

# $(BUILD_DIR)/vantrel_<version>_<arch>.deb, building only what the package holds.
package: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vantrel vantrel_sidecar_modules
	cd $(BUILD_DIR) && cpack -G DEB

test: build
	$(MAKE) --no-print-directory test-host test-ui test-sidecar test-e2e

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-ui:
	node --test tests/ui/

test-sidecar:
	node --test tests/sidecar/

# Each file on a display of its own, as many at once as there are CPUs; E2E=FILE... picks files.
test-e2e:
	node scripts/run-e2e.js --build-dir $(BUILD_DIR) $(E2E)

bench: build
	$(BUILD_DIR)/bench/bench-sync-server
	$(BUILD_DIR)/bench/bench-cloud-http
	$(BUILD_DIR)/bench/bench-duet-transfer
	$(BUILD_DIR)/bench/bench-media-server
	scripts/with-display node bench/duet-push.js
	scripts/with-display node bench/duet-share.js
	scripts/with-display node bench/duet-call.js
	scripts/with-display node bench/panels.js
	scripts/with-display node bench/startup.js
	scripts/with-display node bench/drive-sync.js
	scripts/with-display node bench/canvas.js
	scripts/with-display node bench/text-click.js
	scripts/with-display node bench/page-settings.js
	scripts/with-display node bench/books.js
	scripts/with-display node bench/folder-sync.js
	scripts/with-display node bench/python-runs.js
	scripts/with-display node bench/terminal.js
	scripts/with-display node bench/text-transform-detect.js
	scripts/with-display node bench/rich-text.js
	$(BUILD_DIR)/bench/bench-player-open
	$(BUILD_DIR)/bench/bench-file-icons
	scripts/with-display node bench/page-bundle.js
	scripts/with-display node bench/embed-ensure.js
	scripts/with-display node bench/embed-clip-holes.js
	scripts/with-display node bench/embed-reconciler.js
	scripts/with-display node bench/writer-share.js
	node bench/llm-stream.js
	node bench/lore-match.js
	node bench/photo-slice.js
	scripts/with-display node bench/photo-slice-drag.js
	node bench/llm-chat.js
	scripts/with-display node bench/camera-blur.js
	node bench/llm-canvas.js
	scripts/with-display node bench/video-recorder.js
	node --expose-gc bench/schematic.js
	scripts/with-display node bench/least-boxes.js
	scripts/with-display node bench/vedaved-graph.js
	scripts/with-display node bench/vedaved-editor.js
	node bench/cad-sims.js
	scripts/with-display node bench/cad-graph.js
	scripts/with-display node bench/shapes.js
	scripts/with-display node bench/spice.js
	scripts/with-display node bench/page-capture.js
	scripts/with-display node bench/folder-list.js
	scripts/with-display node bench/clothesline.js
	scripts/with-display node bench/images.js
	scripts/with-display node bench/image-editor.js
	node bench/stats-box.js
	node bench/float-sync.js
	scripts/with-display node bench/audio-notes.js
	scripts/with-display node bench/minimap.js
	scripts/with-display node bench/tracker-menus.js
	scripts/with-display node bench/templates.js
	scripts/with-display node bench/python-editor.js
	node bench/spice-mna.js
	scripts/with-display node bench/tabs.js
	scripts/with-display node bench/arcade.js
	scripts/with-display node bench/forge.js
	scripts/with-display node bench/join-images.js
	scripts/with-display node bench/centipede.js
	scripts/with-display node bench/chip-tabs.js
	scripts/with-display node bench/web-browser-find.js
	scripts/with-display node bench/demo-and-fonts.js
	scripts/with-display node bench/ocr.js
	scripts/with-display node bench/comfy-view.js

# The fuzz targets, built with clang apart from the program; FUZZ_SECONDS per target (60).
fuzz:
	scripts/fuzz

clean:
	rm -rf $(BUILD_DIR)
