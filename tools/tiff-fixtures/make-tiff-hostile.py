#!/usr/bin/env python3
"""Hostile TIFF files patched from the reader's corpus: broken chains, cut files, values
that claim more than the file holds, bombs, nonsense layouts. Each file is one case; the
names go to hostile.txt.
  make-tiff-hostile.py <corpus folder> <scratch folder>"""
import os, random, struct, subprocess, sys, zlib

out, tmp = sys.argv[1], sys.argv[2]
names = []


class Tiff:
    def __init__(self, data):
        self.d = bytearray(data)
        self.e = '<' if self.d[:2] == b'II' else '>'

    def u16(self, o): return struct.unpack_from(self.e + 'H', self.d, o)[0]
    def u32(self, o): return struct.unpack_from(self.e + 'I', self.d, o)[0]
    def p16(self, o, v): struct.pack_into(self.e + 'H', self.d, o, v)
    def p32(self, o, v): struct.pack_into(self.e + 'I', self.d, o, v)

    def dirs(self):
        """(directory offset, link position) of each directory."""
        res, o, seen = [], self.u32(4), set()
        while o and o not in seen and o + 2 <= len(self.d):
            seen.add(o)
            link = o + 2 + 12 * self.u16(o)
            res.append((o, link))
            o = self.u32(link) if link + 4 <= len(self.d) else 0
        return res

    def entry(self, tag, page=0):
        o = self.dirs()[page][0]
        for i in range(self.u16(o)):
            at = o + 2 + 12 * i
            if self.u16(at) == tag:
                return at
        raise KeyError(tag)

    def set(self, tag, typ=None, count=None, value=None, page=0):
        at = self.entry(tag, page)
        if typ is not None: self.p16(at + 2, typ)
        if count is not None: self.p32(at + 4, count)
        if value is not None:
            if self.u16(at + 2) == 3 and (count or self.u32(at + 4)) == 1:
                self.p16(at + 8, value)
            else:
                self.p32(at + 8, value)

    def value(self, tag, page=0):
        at = self.entry(tag, page)
        return self.u16(at + 8) if self.u16(at + 2) == 3 and self.u32(at + 4) == 1 else self.u32(at + 8)


def load(name): return Tiff(open(os.path.join(out, name), 'rb').read())


def save(name, t):
    data = t.d if isinstance(t, Tiff) else t
    open(os.path.join(out, name), 'wb').write(bytes(data))
    names.append(name)


# Chains.
t = load('multi-L.tif'); d = t.dirs(); t.p32(d[1][1], d[1][0]); save('h-chain-self.tif', t)
t = load('multi-L.tif'); d = t.dirs(); t.p32(d[2][1], d[0][0]); save('h-chain-back.tif', t)
t = load('multi-B.tif'); d = t.dirs(); t.p32(d[0][1], len(t.d) + 100); save('h-chain-past-end.tif', t)
t = load('multi-L.tif'); d = t.dirs(); t.p32(d[1][1], 3); save('h-chain-into-header.tif', t)
t = load('multi-L.tif'); d = t.dirs(); t.p16(d[1][0], 0); save('h-chain-empty-dir.tif', t)
t = load('multi-L.tif'); d = t.dirs(); t.p16(d[2][0], 5000); save('h-chain-dir-too-long.tif', t)
t = load('grey-none-L.tif'); t.p32(4, 0); save('h-first-link-zero.tif', t)
# Cut files: inside the first directory, right after the last entries, inside a strip.
t = load('grey-lzw-L.tif'); o = t.dirs()[0][0]; save('h-cut-in-dir.tif', t.d[:o + 20])
t = load('grey-none-onestrip.tif'); o, link = t.dirs()[-1]; save('h-cut-after-entries.tif', t.d[:link])
# A strip that runs past the end of the file (the file cut inside it).
t = load('grey-none-onestrip.tif'); t.set(273, value=t.dirs()[0][1] + 4 - 3000); save('h-strip-cut.tif', t)
# Sub-directory pointers aimed at the main directory and at themselves.
t = load('grey-none-L.tif'); at = t.entry(284); t.p16(at, 34665); t.p16(at + 2, 4)
t.p32(at + 8, t.dirs()[0][0]); save('h-exif-to-main.tif', t)
t = load('grey-none-L.tif'); at = t.entry(284); t.p16(at, 34853); t.p16(at + 2, 4)
t.p32(at + 8, t.dirs()[0][0]); save('h-gps-to-main.tif', t)
# Values that claim more than the file holds or wrap 32-bit sizes.
t = load('grey-lzw-L.tif'); t.set(273, count=0x40000000); save('h-offsets-huge-count.tif', t)
t = load('grey-lzw-L.tif'); t.set(279, typ=12, count=0x20000001); save('h-counts-wrap.tif', t)
t = load('grey-lzw-L.tif'); at = t.entry(284); t.p16(at, 270); t.p16(at + 2, 12); t.p32(at + 4, 0x20000001); save('h-ascii-wrap.tif', t)
t = load('grey-none-L.tif'); t.set(273, count=3); save('h-fewer-offsets.tif', t)
t = load('grey-none-onestrip.tif'); t.set(273, value=len(t.d) + 1000); save('h-offset-past-end.tif', t)
t = load('grey-none-onestrip.tif'); t.set(279, value=0xFFFFFFF0); save('h-count-4gb.tif', t)
# Sizes.
for name, w, h in [('h-width-zero', 0, 203), ('h-height-zero', 301, 0),
                   ('h-huge-60000', 60000, 60000), ('h-near-2g', 0x7FFFFFF0, 0x7FFFFFF0),
                   ('h-wide-small', 65535, 65535)]:
    t = load('grey-none-onestrip.tif')
    t.set(256, typ=4, count=1, value=w); t.set(257, typ=4, count=1, value=h); save(name + '.tif', t)
# Bombs: Deflate and LZW strips that expand far past their page.
zeros = bytes(64 << 20)
bomb = zlib.compress(zeros, 9)
t = load('grey-zip-L.tif')
t.d += bytes(len(t.d) % 2) ; off = len(t.d); t.d += bomb
t.set(256, typ=4, count=1, value=64); t.set(257, typ=4, count=1, value=64)
t.set(273, typ=4, count=1, value=off); t.set(279, typ=4, count=1, value=len(bomb)); t.set(278, value=64)
save('h-deflate-bomb.tif', t)
subprocess.run(['convert-im6.q16', '-size', '4000x4000', 'xc:black', '-depth', '8', '-type', 'grayscale',
                '-compress', 'none', tmp + '/zeros.tif'], check=True)
subprocess.run(['tiffcp', '-c', 'lzw', '-r', '4000', tmp + '/zeros.tif', tmp + '/zeros-lzw.tif'], check=True)
t = Tiff(open(tmp + '/zeros-lzw.tif', 'rb').read())
t.set(257, typ=4, count=1, value=16); t.set(278, typ=4, count=1, value=16); save('h-lzw-bomb.tif', t)
# Nonsense sample layouts.
for name, tag, typ, value in [('h-samples-60000', 277, 3, 60000), ('h-bits-0', 258, 3, 0),
                              ('h-bits-33', 258, 3, 33), ('h-photometric-4', 262, 3, 4),
                              ('h-compression-unknown', 259, 3, 34676), ('h-predictor-3', 317, 3, 3)]:
    t = load('grey-lzw2-L.tif'); t.set(tag, typ=typ, count=1, value=value); save(name + '.tif', t)
t = load('colour-lzw-L.tif'); bits = t.value(258); t.p16(bits + 2, 16); save('h-bits-differ.tif', t)
t = load('colour-none-L.tif'); t.set(277, value=2); save('h-rgb-two-samples.tif', t)
# Tiles.
for name, tw, tl in [('h-tile-zero', 0, 64), ('h-tile-65520', 65520, 65520), ('h-tile-width-only', 64, 0)]:
    t = load('colour-tiled-lzw.tif'); t.set(322, typ=4, count=1, value=tw); t.set(323, typ=4, count=1, value=tl)
    save(name + '.tif', t)
t = load('colour-tiled-lzw.tif'); t.set(324, count=2); save('h-tile-few-offsets.tif', t)
# Palettes with a short or missing ColorMap.
t = load('palette8.tif'); t.set(320, count=3 * 16); save('h-palette-short.tif', t)
t = load('palette8.tif'); at = t.entry(320); t.p16(at, 65000); save('h-palette-missing.tif', t)
# JPEG strips whose frame disagrees with the strip.
t = load('colour-jpeg-L.tif'); t.set(256, typ=4, count=1, value=150); save('h-jpeg-narrower.tif', t)
t = load('colour-jpeg-L.tif'); t.set(278, value=8); save('h-jpeg-taller.tif', t)
t = load('colour-jpeg-L.tif'); t.set(277, value=1); t.set(262, value=1); save('h-jpeg-components.tif', t)
# Random CCITT data.
random.seed(11)
for name in ['bwtext-g4-L.tif', 'bwtext-g32d-L.tif', 'bwtext-g3-L.tif']:
    t = load(name)
    offs = t.value(273); counts = t.value(279)
    n = t.u32(t.entry(273) + 4)
    for i in range(n):
        o = t.u32(offs + 4 * i) if n > 1 else offs
        c = t.u32(counts + 4 * i) if n > 1 else counts
        t.d[o:o + c] = bytes(random.getrandbits(8) for _ in range(c))
    save('h-random-' + name, t)
# BigTIFF and compressions we do not decode.
subprocess.run(['tiffcp', '-8', os.path.join(out, 'grey-none-L.tif'), os.path.join(out, 'h-bigtiff.tif')], check=True)
names.append('h-bigtiff.tif')
for codec in ['lzma', 'zstd']:
    r = subprocess.run(['tiffcp', '-c', codec, os.path.join(out, 'grey-none-L.tif'),
                        os.path.join(out, 'h-' + codec + '.tif')], capture_output=True)
    if r.returncode == 0: names.append('h-' + codec + '.tif')

open(os.path.join(out, 'hostile.txt'), 'w').write('\n'.join(n for n in names if n) + '\n')
