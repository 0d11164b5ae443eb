#!/usr/bin/env bash
# Makes samples/sample.mp3, the bundled sample: three seconds of a two-tone
# chord with a little noise, encoded by lame (Debian's package) as variable
# bit rate MPEG-1 Layer III at 44100 Hz, with its Xing tag, an ID3v2 tag in
# front and an ID3v1 tag at the end.
set -eu
source "$(dirname "$0")/../scripts/lib.sh"
need_packages lame sox
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -R -n -r 44100 -c 2 -b 16 "$tmp/tone.wav" \
  synth 3 sine 440 sine 660 pinknoise vol 0.4 fade 0.1 3 0.1
lame --quiet -V 4 --add-id3v2 --tt "mpaframe sample" --ta "mpaframe" "$tmp/tone.wav" sample.mp3
