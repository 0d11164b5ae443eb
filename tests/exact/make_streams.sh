#!/usr/bin/env bash
# Makes the streams the exact-seek decode tests seek in, into OUT_DIR, with
# the encoders of the machine: every kind of stream the seek rules treat
# apart. Nothing it makes is kept in the repository. Exits 77 (the tests'
# skip) when an encoder or decoder is missing. Layer I, which none of them
# writes, comes from LAYER1_WRITER (exact_layer1_stream), run by the words of
# EMULATOR in front when they are given (a cross build's qemu).
#   bash tests/exact/make_streams.sh OUT_DIR LAYER1_WRITER [EMULATOR...]
set -eu
out=${1:?usage: make_streams.sh OUT_DIR LAYER1_WRITER}
layer1=$(realpath "${2:?usage: make_streams.sh OUT_DIR LAYER1_WRITER}")
shift 2
emulator=("$@")
for tool in lame twolame sox ffmpeg mpg123 id3v2; do
  command -v "$tool" >/dev/null || { echo "no $tool: the decode tests skip"; exit 77; }
done
mkdir -p "$out"
cd "$out"
rm -f ./*.mp3 ./*.mp2 ./*.mp1 ./*.wav

# Pink noise under a swept tone, with a tremolo: loud and quiet stretches
# make the encoders fill and drain the bit reservoir.
sox -n -r 44100 -c 2 source.wav synth 12 pinknoise synth 12 sine mix 200-5000 \
  tremolo 3 60 gain -6
sox -n -r 44100 -c 1 source-mono.wav synth 9 brownnoise synth 9 sine mix 100-3000 \
  tremolo 5 70 gain -6

q=--quiet
lame $q -V2 source.wav vbr-44100.mp3                      # VBR with a Xing tag
lame $q -b 192 --resample 48 source.wav cbr-info-48000.mp3 # CBR with an Info tag
lame $q -b 32 --resample 32 source.wav cbr32-reservoir-32000.mp3 # reservoir over many frames
lame $q -V4 --resample 22.05 source.wav mpeg2-22050.mp3    # MPEG-2, one granule a frame
lame $q -V6 --resample 16 source-mono.wav mpeg2-16000-mono.mp3
lame $q -b 24 --resample 8 source.wav mpeg25-8000.mp3      # MPEG-2.5
lame $q -V5 --resample 11.025 source-mono.wav mpeg25-11025-mono.mp3
lame $q -p -V3 source.wav crc-44100.mp3                    # CRC-protected
lame $q -t -V2 source.wav notag-44100.mp3                  # no tag: untrimmed numbering
twolame --quiet -b 192 source.wav l2-44100.mp2             # Layer II
# Free format (bit-rate index 0), Layer III with lame's Info frame, and
# Layer II; ffmpeg plays neither, the tests decode them through copies with
# the bit rate of the tables of the same frame length (320, 192 kbit/s).
lame $q --freeformat -b 320 source.wav free-320-44100.mp3
twolame --quiet --freeformat -b 192 source.wav free-l2-192-44100.mp2
twolame --quiet -b 64 -m m --resample 32000 source-mono.wav l2-32000-mono.mp2 2>/dev/null ||
  { sox source-mono.wav -r 32000 mono-32000.wav && twolame --quiet -b 64 -m m mono-32000.wav l2-32000-mono.mp2; }
"${emulator[@]}" "$layer1" l1-48000.mp1 2                  # Layer I
"${emulator[@]}" "$layer1" l1-48000-mono.mp1 1
# The most bytes a second of each of Layers I and II: the longest seeks.
"${emulator[@]}" "$layer1" l1-448k-32000.mp1 2 32000
sox source.wav -r 32000 source-32000.wav
twolame --quiet -b 384 source-32000.wav l2-384k-32000.mp2

# A large ID3v2 tag in front: 200 KB of text frames.
cp vbr-44100.mp3 id3v2-large-44100.mp3
id3v2 --artist "$(head -c 100000 /dev/zero | tr '\0' a)" \
  --comment "$(head -c 100000 /dev/zero | tr '\0' b)" id3v2-large-44100.mp3 >/dev/null
# A LAME tag whose padding (100) is shorter than the decoder delay (529):
# the decoders' output then ends 529 samples after the delay, the padding
# notwithstanding. Delay 576 and padding 100 are the 3 bytes 24 00 64, 21
# bytes into the tag's extension.
cp vbr-44100.mp3 short-padding-44100.mp3
lame_at=$(grep -obUa LAME short-padding-44100.mp3 | head -n 1 | cut -d: -f1)
printf '\x24\x00\x64' |
  dd of=short-padding-44100.mp3 bs=1 seek=$((lame_at + 21)) conv=notrunc status=none
# ffmpeg's stream copy writes a Xing tag with a LAME extension of delay 0
# and padding 0: gapless all the same (the decoders drop their 529).
ffmpeg -nostdin -v error -i notag-44100.mp3 -c copy copy-44100.mp3
# libshine writes the same tag; not every ffmpeg has it.
ffmpeg -nostdin -v error -i source.wav -c:a libshine -b:a 128k shine-44100.mp3 2>/dev/null ||
  rm -f shine-44100.mp3
# Streams joined: a change of sampling rate (Layer II, 44100 then 32000 Hz),
# and a change of layer at one rate (Layer II, then Layer III).
cat l2-44100.mp2 l2-384k-32000.mp2 >joined-l2-44100-32000.mp2
cat l2-44100.mp2 notag-44100.mp3 >joined-l2-l3-44100.mp3
rm -f ./*.wav
ls
