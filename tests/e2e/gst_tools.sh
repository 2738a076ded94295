#!/usr/bin/env bash
# The plugin as a user meets it: GStreamer's own command-line tools find it on
# GST_PLUGIN_PATH, inspect it without a warning, discover and play the
# camera's recordings, convert them with stock elements, and play the live
# camera.
set -euo pipefail
tq4800=$1
plugins=$2
sanitized=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

export GST_PLUGIN_PATH=$plugins
export GST_REGISTRY=$work/registry.bin
unset GST_PLUGIN_PATH_1_0
if [ -n "$sanitized" ]; then
  # The tools are not instrumented: the sanitizer runtime comes first, and the
  # tools' own allocations held until exit are not this plugin's leaks.
  LD_PRELOAD=$(${CXX:-c++} -print-file-name=libasan.so):$(${CXX:-c++} -print-file-name=libubsan.so)
  export LD_PRELOAD
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
fi

# Inspected without a warning, all three elements there.
gst-inspect-1.0 tq4800 >inspect.txt 2>inspect.err
if [ -s inspect.err ]; then cat inspect.err; exit 1; fi
for e in rhcdec tq4800src tq4800avimux; do grep -q "^  $e: " inspect.txt; done
gst-inspect-1.0 rhcdec >rhcdec.txt 2>rhcdec.err
[ ! -s rhcdec.err ] && grep -q 'Rank *primary' rhcdec.txt && grep -q 'Codec/Decoder/Video' rhcdec.txt

"$tq4800" stream --variant base --format RHC2 --size 352x288 --frames 12 --speed 4 --avi rec.avi >/dev/null
"$tq4800" stream --variant pz140 --format RHS2 --size 176x144 --frames 8 --speed 4 --avi rhs2.avi >/dev/null

# Discovered with the video's size, rate and length.
gst-discoverer-1.0 rec.avi >disc.txt
grep -q 'Width: 352' disc.txt && grep -q 'Height: 288' disc.txt
rate=$(grep -m1 'Frame rate:' disc.txt | awk '{print $3}')
grep -q "Duration: 0:00:0" disc.txt
[ -n "$rate" ] && [ "$rate" != "0/1" ]
# (Read from a file: grep -q leaving early would fail the writer under pipefail.)
gst-discoverer-1.0 rhs2.avi >disc2.txt
grep -q 'Width: 176' disc2.txt

# Played to the end by playbin with nothing named.
gst-launch-1.0 -q playbin uri="file://$work/rec.avi" video-sink=fakesink audio-sink=fakesink >play.txt 2>&1 ||
  { cat play.txt; exit 1; }

# Converted to pictures and to MP4 with stock elements.
gst-launch-1.0 -q filesrc location=rec.avi ! decodebin ! videoconvert ! pngenc ! \
  multifilesink location=frame-%04d.png >convert.txt 2>&1 || { cat convert.txt; exit 1; }
[ "$(ls frame-*.png | wc -l)" -eq 12 ]
[ "$(od -An -tx1 -j16 -N8 frame-0000.png | tr -d ' \n')" = 0000016000000120 ]  # 352 x 288
gst-launch-1.0 -q filesrc location=rec.avi ! decodebin ! videoconvert ! avenc_mpeg4 ! mp4mux ! \
  filesink location=rec.mp4 >mp4.txt 2>&1 || { cat mp4.txt; exit 1; }
gst-discoverer-1.0 rec.mp4 >mp4disc.txt
grep -q 'Width: 352' mp4disc.txt

# The live camera, as a pipeline of the command line.
gst-launch-1.0 -q tq4800src num-buffers=5 ! videoconvert ! fakesink >live.txt 2>&1 || { cat live.txt; exit 1; }
echo "gst tools: inspect, discoverer, playbin, PNG and MP4 conversion and the live source all work"
