#!/usr/bin/env bash
# Makes the page and image files the PDF tests read, in the folder given (default
# build/pdf-fixtures). Needs ImageMagick, the libtiff tools and cjpeg.
set -euo pipefail
out=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/pdf-fixtures"}
mkdir -p "$out"
cd "$out"
rm -f .done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

text() {  # width height pointsize -> a bilevel page with some text and a bar
  convert -size "$1x$2" xc:white -font DejaVu-Sans -pointsize "$3" -fill black \
    -draw "text $(($1/12)),$(($2/10)) 'Quillpage bilevel page 0123456789'" \
    -draw "text $(($1/12)),$(($2/2)) 'The quick brown fox jumps over the lazy dog'" \
    -draw "rectangle $(($1/12)),$(($2*85/100)) $(($1*9/10)),$(($2*9/10))" \
    -type bilevel pbm:"$tmp/page.pbm"
}

# A4 at 300 dpi, Group 4 in one strip: WhiteIsZero (ppm2tiff) and BlackIsZero (tiffcp).
text 2480 3508 60
ppm2tiff -R 300 "$tmp/page.pbm" "$tmp/white.tif"
tiffcp -c g4 -r 3508 "$tmp/white.tif" g4-white.tif
convert "$tmp/page.pbm" -density 300 -units PixelsPerInch -compress none "$tmp/black.tif"
tiffcp -c g4 -r 3508 "$tmp/black.tif" g4-black.tif
# The same page uncompressed and with PackBits, several strips.
convert "$tmp/page.pbm" -density 300 -units PixelsPerInch page300.png
tiffcp -c none -r 500 "$tmp/white.tif" none-white.tif
tiffcp -c packbits -r 500 "$tmp/white.tif" packbits-white.tif
# A4 at 600 dpi in two Group 4 strips.
text 4960 7016 120
ppm2tiff -R 600 "$tmp/page.pbm" "$tmp/white600.tif"
tiffcp -c g4 -r 3508 "$tmp/white600.tif" g4-600-two-strips.tif
# Two pages in one file.
tiffcp g4-white.tif g4-black.tif two-pages.tif
# Grey and colour pages with Deflate and LZW (with the horizontal predictor), 16-bit grey.
convert -size 300x200 gradient:black-white -depth 8 -compress zip -type grayscale "$tmp/grey.tif"
tiffcp -c zip -r 64 "$tmp/grey.tif" zip-grey.tif
tiffcp -c lzw:2 -r 64 "$tmp/grey.tif" lzw-grey.tif
convert -size 300x200 gradient:red-blue -depth 8 -density 150 -units PixelsPerInch -compress none "$tmp/rgb.tif"
tiffcp -c lzw:2 -r 50 "$tmp/rgb.tif" lzw-rgb.tif
convert -size 300x200 gradient:black-white -depth 16 -type grayscale -density 150 -units PixelsPerInch -compress none "$tmp/g16.tif"
tiffcp -c lzw:2 -r 50 "$tmp/g16.tif" lzw-grey16.tif
# The bilevel page with modified Huffman coding, and PackBits bits in fill order 2.
tiffcp -c packbits -f lsb2msb -r 700 "$tmp/white.tif" packbits-lsb.tif

# JPEG files: density unit 0 (cjpeg's default), 300 dpi, a grey one.
convert -size 1654x2339 xc:white -fill blue -draw "circle 800,1100 800,1500" ppm:"$tmp/colour.ppm"
cjpeg -quality 85 "$tmp/colour.ppm" > density0.jpg
convert "$tmp/colour.ppm" -density 300 -units PixelsPerInch -quality 85 colour300.jpg
convert -size 400x300 gradient:white-black -colorspace Gray -density 150 -units PixelsPerInch grey150.jpg
convert -size 200x100 xc:red -colorspace CMYK cmyk.jpg

# PNG cases: grey, RGB, RGBA, palette with a transparent entry, 16-bit grey with alpha.
convert -size 120x80 gradient:black-white -depth 8 -define png:color-type=0 -density 200 -units PixelsPerInch grey.png
convert -size 120x80 gradient:red-blue -depth 8 PNG24:rgb.png
convert -size 120x80 gradient:red-none -depth 8 PNG32:rgba.png
convert -size 120x80 xc:none -fill green -draw "rectangle 10,10 100,60" PNG8:palette.png
convert -size 64x48 gradient:black-white -depth 16 -alpha set -channel A -evaluate set 50% +channel \
  -define png:color-type=4 -define png:bit-depth=16 grey16a.png

# Layouts only the TIFF reader takes: big-endian, JPEG with shared tables, Group 3 two-
# dimensional, separate colour planes, a palette.
tiffcp -B -c g4 -r 3508 "$tmp/white.tif" big-endian.tif
tiffcp -c g3:2d -r 3508 "$tmp/white.tif" g3-2d.tif
tiffcp -c jpeg -r 16 "$tmp/rgb.tif" jpeg-tables.tif
tiffcp -c jpeg -r 16 "$tmp/grey.tif" jpeg-tables-grey.tif
tiffcp -p separate -c zip "$tmp/rgb.tif" planar.tif
convert -size 120x80 xc:white -fill red -draw "rectangle 10,10 60,60" -type palette -colors 4 -compress none palette.tif

# BMP files: 24-bit and palette.
convert -size 90x60 gradient:yellow-blue -type truecolor BMP3:rgb.bmp
convert -size 90x60 xc:white -fill red -draw "circle 45,30 45,50" -type palette -colors 4 BMP3:palette.bmp

# Not an image kind the builder takes.
convert -size 10x10 xc:white x.gif
echo made > .done
