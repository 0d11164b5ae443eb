#!/bin/bash
# Writes lavc-info-44100.mp3: a short constant-rate stream made by ffmpeg's
# LAME wrapper, whose Info tag carries the "Lavc" extension with its own
# CRC-16. The reader's tag test reads it. Run: bash tests/reader/make_lavc_fixture.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=0.3:sample_rate=44100" -ac 2 \
  -c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 1 "$here/lavc-info-44100.mp3"
ffmpeg -version | head -1
