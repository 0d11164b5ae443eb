#!/bin/bash
# Writes decoded_samples.txt: for every fixture, the samples per channel that
# two decoders output for it, counted from their raw output. The reader's
# exact length is checked against the files where both agree. Run from anywhere: bash tests/reader/make_decoded_samples.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixtures=$here/../fixtures
out=$here/decoded_samples.txt

# Samples per channel: both decoders mix down to one channel of 16-bit
# samples, 2 bytes each; "-" when a decoder gives nothing.
count() {
  local bytes
  bytes=$("$@" 2>/dev/null | wc -c)
  if [ "$bytes" -gt 0 ]; then echo $((bytes / 2)); else echo -; fi
}

{
  echo "# Samples per channel decoded from each fixture, by two decoders."
  echo "# Made by tests/reader/make_decoded_samples.sh with:"
  echo "#   ffmpeg -v quiet -i FILE -ac 1 -f s16le - | wc -c   (bytes / 2)"
  echo "#   mpg123 -q -m -s FILE | wc -c                      (bytes / 2)"
  echo "# $(ffmpeg -version | head -1)"
  echo "# $(mpg123 --version | head -1)"
  echo "# file ffmpeg mpg123"
  for path in "$fixtures"/*.mp[123]; do
    name=$(basename "$path")
    echo "$name $(count ffmpeg -v quiet -i "$path" -ac 1 -f s16le -) $(count mpg123 -q -m -s "$path")"
  done
} >"$out"
echo "wrote $out"
