#!/usr/bin/env python3
"""Builds a labelled set of photos for the similar-photos comparison from the
wallpapers of Debian's mate-backgrounds package, with libvips' command-line tools
(libvips-tools).

usage: make-photo-set.py OUT [--source DIR]

For every wallpaper under DIR (default /usr/share/backgrounds/mate) OUT receives
the wallpaper itself and five near copies of it:
  half     resized to 50 % (JPEG, quality 90)
  q60      re-encoded as JPEG at quality 60
  crop8    8 % of the width and of the height cut away, 4 % on each side (JPEG 90)
  bright   brightened by 15 % (every channel times 1.15, clipped; JPEG 90)
  rot2     rotated by 2 degrees and cut to the largest upright rectangle of the
           same shape inside, as straightening in a photo editor does (JPEG 90)
A scene is a wallpaper's name without a trailing _WIDTHxHEIGHT, so the three sizes
of one picture that the package ships are one scene; every other wallpaper is a
different scene, a negative for all of them. OUT/labels.tsv lists every file of
the set with its scene, one "path<TAB>scene" a line: two files of one scene are a
pair that should be found, two files of different scenes a pair that should not.
"""
import math, os, re, shutil, subprocess, sys


def vips(*args):
    subprocess.run(['vips', *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def header(path, field):
    return int(subprocess.run(['vipsheader', '-f', field, path], check=True, capture_output=True,
                              text=True).stdout.strip())


def near_copies(source, stem, out):
    width, height = header(source, 'width'), header(source, 'height')
    files = []

    def target(name):
        path = os.path.join(out, f'{stem}-{name}.jpg')
        files.append(path)
        return path

    vips('resize', source, target('half') + '[Q=90]', 0.5)
    vips('jpegsave', source, target('q60'), '--Q', 60)
    left, top = round(width * 0.04), round(height * 0.04)
    vips('crop', source, target('crop8') + '[Q=90]', left, top, width - 2 * left, height - 2 * top)
    vips('linear', source, target('bright') + '[Q=90]', 1.15, 0, '--uchar')
    rotated = os.path.join(out, f'.{stem}-rotated.v')
    vips('rotate', source, rotated, 2)
    rw, rh = header(rotated, 'width'), header(rotated, 'height')
    angle = math.radians(2)
    scale = 1 / (math.cos(angle) + max(width / height, height / width) * math.sin(angle))
    cw, ch = int(width * scale), int(height * scale)
    vips('crop', rotated, target('rot2') + '[Q=90]', (rw - cw) // 2, (rh - ch) // 2, cw, ch)
    os.remove(rotated)
    return files


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        sys.exit(__doc__)
    out = os.path.abspath(args[0])
    source_dir = args[args.index('--source') + 1] if '--source' in args else '/usr/share/backgrounds/mate'
    sources = sorted(os.path.join(root, name) for root, _, names in os.walk(source_dir) for name in names
                     if name.lower().endswith(('.jpg', '.jpeg', '.png')))
    if not sources:
        sys.exit(f'no wallpapers under {source_dir}: install mate-backgrounds')
    os.makedirs(out, exist_ok=True)
    labels = []
    for source in sources:
        base, ext = os.path.splitext(os.path.basename(source))
        scene = re.sub(r'_\d+x\d+$', '', base)
        original = os.path.join(out, base + ext.lower())
        shutil.copyfile(source, original)
        labels.append((original, scene))
        labels += [(path, scene) for path in near_copies(source, base, out)]
    with open(os.path.join(out, 'labels.tsv'), 'w') as f:
        for path, scene in labels:
            f.write(f'{path}\t{scene}\n')
    scenes = len({scene for _, scene in labels})
    print(f'{out}: {len(labels)} photos of {scenes} scenes')


if __name__ == '__main__':
    main()
