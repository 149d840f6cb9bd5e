#!/usr/bin/env python3
"""Builds a labelled set of photos for the similar-photos comparison from the
wallpapers of a Debian package, with libvips' command-line tools (libvips-tools).

usage: make-photo-set.py OUT [--source DIR|mate|plasma] [--transforms tuning|unseen|crops]

Two sets are made from it: the one the similar-photos tool is tuned on (the
defaults), and one it is only checked on, from other pictures with other changes
(--source plasma --transforms unseen), so that a figure on the first is not
mistaken for how the tool does on photos it has never seen.

Sources:
  mate (default, /usr/share/backgrounds/mate, package mate-backgrounds): every
      wallpaper under the folder. A scene is a wallpaper's name without a
      trailing _WIDTHxHEIGHT, so the three sizes of one picture that the package
      ships are one scene. Any other DIR is read the same way.
  plasma (/usr/share/wallpapers, package plasma-workspace-wallpapers): one
      picture per wallpaper folder (30 scenes), the largest image of its
      contents/images, named after the folder. Left out, after looking at them:
      the portrait versions (recomposed for a phone, e.g. Altai's shows other
      mountains, so neither a near copy nor safely another scene), the dark
      variants of contents/images_dark (for Flow and Patak the same drawing
      recoloured, for Kay another picture: no one label fits them all), and the
      screenshot previews (a smaller copy, which the transforms already cover).

For every source picture OUT receives the picture itself and near copies of it.
Transforms "tuning" (default):
  half     resized to 50 % (JPEG, quality 90)
  q60      re-encoded as JPEG at quality 60
  crop8    8 % of the width and of the height cut away, 4 % on each side (JPEG 90)
  bright   brightened by 15 % (every channel times 1.15, clipped; JPEG 90)
  rot2     rotated by 2 degrees and cut to the largest upright rectangle of the
           same shape inside, as straightening in a photo editor does (JPEG 90)
Transforms "unseen", none of them used in tuning:
  croplt   10 % of the width cut from the left and 10 % of the height from the
           top only, so the picture's centre moves (JPEG 90)
  warm     a warmer white balance: red times 1.08, blue times 0.88, green kept
           (clipped; JPEG 90)
  blur     a slight gaussian blur, sigma 1.2 pixels (JPEG 90)
  small    scaled to 70 % and re-encoded at quality 75, as a photo shared
           through a messenger comes back
Transforms "crops", for choosing which parts of a picture the print looks at
(made from the MATE set for tuning; from Plasma's only to check):
  right6   6 % of the width cut from the right (JPEG 90)
  lb15     15 % cut from the left and 15 % from the bottom (JPEG 90)
  top5     5 % of the height cut from the top (JPEG 90)
  ar43     a picture wider than 4:3 cut to 4:3 about its middle (JPEG 90)

Every other picture is a different scene, a negative for all of them.
OUT/labels.tsv lists every file of the set with its scene, one "path<TAB>scene"
a line: two files of one scene are a pair that should be found, two files of
different scenes a pair that should not.
"""
import math, os, re, shutil, subprocess, sys


def vips(*args):
    subprocess.run(['vips', *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def header(path, field):
    return int(subprocess.run(['vipsheader', '-f', field, path], check=True, capture_output=True,
                              text=True).stdout.strip())


def copy_names(stem, out):
    """The list of copies made and a function that names the next one."""
    files = []

    def target(name):
        path = os.path.join(out, f'{stem}-{name}.jpg')
        files.append(path)
        return path

    return files, target


def unseen_copies(source, stem, out):
    width, height = header(source, 'width'), header(source, 'height')
    files, target = copy_names(stem, out)

    left, top = round(width * 0.10), round(height * 0.10)
    vips('crop', source, target('croplt') + '[Q=90]', left, top, width - left, height - top)
    # Alpha, when there is one, passes through unchanged.
    bands = header(source, 'bands')
    vips('linear', source, target('warm') + '[Q=90]', ' '.join(['1.08', '1', '0.88', '1'][:max(bands, 3)]),
         '0', '--uchar')
    vips('gaussblur', source, target('blur') + '[Q=90]', 1.2)
    vips('resize', source, target('small') + '[Q=75]', 0.7)
    return files


def crop_copies(source, stem, out):
    width, height = header(source, 'width'), header(source, 'height')
    files, target = copy_names(stem, out)

    vips('crop', source, target('right6') + '[Q=90]', 0, 0, width * 94 // 100, height)
    vips('crop', source, target('lb15') + '[Q=90]', width * 15 // 100, 0, width * 85 // 100, height * 85 // 100)
    vips('crop', source, target('top5') + '[Q=90]', 0, height * 5 // 100, width, height * 95 // 100)
    narrow = height * 4 // 3
    if narrow < width:
        vips('crop', source, target('ar43') + '[Q=90]', (width - narrow) // 2, 0, narrow, height)
    return files


def near_copies(source, stem, out):
    width, height = header(source, 'width'), header(source, 'height')
    files, target = copy_names(stem, out)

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


PICTURES = ('.jpg', '.jpeg', '.png')


def mate_sources(folder):
    """(path, file name stem, scene) of every picture under the folder."""
    paths = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                   if name.lower().endswith(PICTURES))
    out = []
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        out.append((path, base, re.sub(r'_\d+x\d+$', '', base)))
    return out


def plasma_sources(folder):
    """(path, stem, scene) of the largest landscape picture of each wallpaper folder."""
    out = []
    for scene in sorted(os.listdir(folder)):
        images = os.path.join(folder, scene, 'contents', 'images')
        if not os.path.isdir(images):
            continue
        sizes = []
        for name in os.listdir(images):
            size = re.fullmatch(r'(\d+)x(\d+)\.\w+', name)
            if size and name.lower().endswith(PICTURES) and int(size.group(1)) > int(size.group(2)):
                sizes.append((int(size.group(1)) * int(size.group(2)), name))
        if sizes:
            out.append((os.path.join(images, max(sizes)[1]), scene, scene))
    return out


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        sys.exit(__doc__)
    out = os.path.abspath(args[0])
    source = args[args.index('--source') + 1] if '--source' in args else 'mate'
    transforms = args[args.index('--transforms') + 1] if '--transforms' in args else 'tuning'
    copies = {'tuning': near_copies, 'unseen': unseen_copies, 'crops': crop_copies}.get(transforms)
    if not copies:
        sys.exit(f'unknown transform set {transforms}: tuning, unseen or crops')
    if source == 'plasma':
        folder, package, sources = '/usr/share/wallpapers', 'plasma-workspace-wallpapers', plasma_sources
    else:
        folder = '/usr/share/backgrounds/mate' if source == 'mate' else source
        package, sources = 'mate-backgrounds', mate_sources
    pictures = sources(folder) if os.path.isdir(folder) else []
    if not pictures:
        sys.exit(f'no wallpapers under {folder}: install {package}')
    os.makedirs(out, exist_ok=True)
    labels = []
    for path, base, scene in pictures:
        original = os.path.join(out, base + os.path.splitext(path)[1].lower())
        shutil.copyfile(path, original)
        labels.append((original, scene))
        labels += [(copy, scene) for copy in copies(path, base, out)]
    with open(os.path.join(out, 'labels.tsv'), 'w') as f:
        for path, scene in labels:
            f.write(f'{path}\t{scene}\n')
    scenes = len({scene for _, scene in labels})
    print(f'{out}: {len(labels)} photos of {scenes} scenes')


if __name__ == '__main__':
    main()
