#!/bin/sh
# Installs the two fonts the client loads, under the names it expects, from the
# freely licensed DejaVu family (fonts-dejavu-core, Bitstream Vera licence).
set -e
run=$1
src=/usr/share/fonts/truetype/dejavu
mkdir -p "$run/fonts"
cp "$src/DejaVuSansMono-Bold.ttf" "$run/fonts/Fixedsys.ttf"
cp "$src/DejaVuSansMono.ttf" "$run/fonts/Terminal.ttf"
# The licence asks for its notice to travel with every copy.
cp /usr/share/doc/fonts-dejavu-core/copyright "$run/fonts/LICENSE-DejaVu.txt"
