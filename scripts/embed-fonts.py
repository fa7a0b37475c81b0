#!/usr/bin/python3
"""Embeds the page's web fonts into ui/index.html, reduced to the characters it uses.

The fonts come from the installed npm packages @fontsource/zen-maru-gothic and
@fontsource/yomogi (SIL Open Font License; the script copies their licence texts
into licenses/, which ship with the page).
Those packages ship each weight as many small WOFF2 files, one per unicode range.
For every face the page uses, this script picks the characters of the page that
fall into each range, subsets those files with fontTools, merges the pieces into
one font and writes it as a WOFF2 data URL into the marked region of the page's
head. The page therefore makes no font request at all.

Run it (Debian's python3 with python3-fonttools and python3-brotli) whenever a
text of the page changes:

    /usr/bin/python3 scripts/embed-fonts.py            # rewrite ui/index.html
    /usr/bin/python3 scripts/embed-fonts.py --check    # exit 1 if it is out of date
"""

import argparse
import base64
import io
import os
import re
import shutil
import sys
import tempfile

from fontTools import subset
from fontTools.merge import Merger
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, 'ui', 'index.html')
FONTSOURCE = os.path.join(ROOT, 'node_modules', '@fontsource')
LICENSES = os.path.join(ROOT, 'licenses')
LICENSE_FILES = {'zen-maru-gothic': 'ZenMaruGothic-OFL.txt', 'yomogi': 'Yomogi-OFL.txt'}

BEGIN = '<!-- BEGIN GENERATED FONTS (scripts/embed-fonts.py; do not edit by hand) -->'
END = '<!-- END GENERATED FONTS -->'

# (CSS family, weight, package, style sheet of that weight in the package)
FACES = [
    ('Zen Maru Gothic', 500, 'zen-maru-gothic', '500.css'),
    ('Zen Maru Gothic', 700, 'zen-maru-gothic', '700.css'),
    ('Yomogi', 400, 'yomogi', '400.css'),
]


def split_page(html):
    """Returns (before, after) around the generated region."""
    start = html.index(BEGIN)
    end = html.index(END, start)
    return html[:start], html[end + len(END):]


def is_emoji_presentation(text, i):
    """Characters the system's colour-emoji font draws (the menu's section icons)."""
    cp = ord(text[i])
    if cp >= 0x1F000 or 0xFE00 <= cp <= 0xFE0F:
        return True
    return i + 1 < len(text) and text[i + 1] == '\ufe0f'


def page_characters(source):
    """Every character the page can show: all text outside the generated region,
    printable ASCII (numbers are formatted at run time), without emoji."""
    chars = set(chr(c) for c in range(0x20, 0x7F))
    for i, ch in enumerate(source):
        if ch in '\n\r\t' or ord(ch) < 0x20 or is_emoji_presentation(source, i):
            continue
        chars.add(ch)
    return chars


def parse_ranges(text):
    out = set()
    for part in text.split(','):
        part = part.strip()
        if not part.upper().startswith('U+'):
            continue
        part = part[2:]
        if '-' in part:
            lo, hi = part.split('-')
            out.update(range(int(lo, 16), int(hi, 16) + 1))
        else:
            out.add(int(part, 16))
    return out


def slices_of(package, sheet):
    css = open(os.path.join(FONTSOURCE, package, sheet), encoding='utf-8').read()
    slices = []
    for block in re.findall(r'@font-face\s*{(.*?)}', css, re.S):
        src = re.search(r"url\(\./(files/[^)]+\.woff2)\)", block)
        rng = re.search(r'unicode-range:\s*([^;]+);', block)
        if src and rng:
            slices.append((os.path.join(FONTSOURCE, package, src.group(1)), parse_ranges(rng.group(1))))
    return slices


def build_face(package, sheet, codepoints, workdir):
    """Subsets every slice that holds some of the code points and merges the pieces.
    Returns (woff2 bytes, set of code points covered)."""
    pieces = []
    covered = set()
    source_date = None
    for path, ranges in slices_of(package, sheet):
        wanted = codepoints & ranges
        if not wanted:
            continue
        font = TTFont(path, recalcTimestamp=False)
        if source_date is None:
            source_date = font['head'].created
        have = wanted & set(font.getBestCmap().keys())
        if not have:
            continue
        options = subset.Options()
        options.layout_features = ['*']
        options.name_IDs = ['*']
        options.notdef_outline = True
        options.recalc_timestamp = False
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=sorted(have))
        subsetter.subset(font)
        font.flavor = None
        piece = os.path.join(workdir, '%s-%d.ttf' % (package, len(pieces)))
        font.save(piece)
        pieces.append(piece)
        covered |= have
    if not pieces:
        return None, covered
    merged = Merger().merge(pieces) if len(pieces) > 1 else TTFont(pieces[0])
    # the source's date keeps the output identical from run to run
    merged.recalcTimestamp = False
    merged['head'].created = source_date
    merged['head'].modified = source_date
    merged.flavor = 'woff2'
    buf = io.BytesIO()
    merged.save(buf)
    return buf.getvalue(), covered


def generated_region(source):
    codepoints = set(ord(c) for c in page_characters(source))
    rules = []
    report = []
    with tempfile.TemporaryDirectory() as workdir:
        for family, weight, package, sheet in FACES:
            data, covered = build_face(package, sheet, codepoints, workdir)
            missing = sorted(codepoints - covered)
            report.append((family, weight, len(covered), data and len(data) or 0, missing))
            if data is None:
                continue
            rules.append(
                "@font-face{font-family:'%s';font-style:normal;font-weight:%d;font-display:swap;"
                "src:url(data:font/woff2;base64,%s) format('woff2');}"
                % (family, weight, base64.b64encode(data).decode('ascii')))
    region = (BEGIN + '\n<style id="embedded-fonts">\n' + '\n'.join(rules) + '\n</style>\n' + END)
    return region, report


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--check', action='store_true', help='only check that the page is up to date')
    args = parser.parse_args()

    html = open(PAGE, encoding='utf-8').read()
    before, after = split_page(html)
    region, report = generated_region(before + after)
    for family, weight, count, size, missing in report:
        print('%s %d: %d characters, %d bytes' % (family, weight, count, size))
        if missing and family == 'Zen Maru Gothic':
            print('  not in this font: ' + ' '.join('U+%04X %s' % (c, chr(c)) for c in missing))
    updated = before + region + after
    licenses_current = all(
        os.path.exists(os.path.join(LICENSES, name)) and
        open(os.path.join(LICENSES, name), 'rb').read() == open(os.path.join(FONTSOURCE, pkg, 'LICENSE'), 'rb').read()
        for pkg, name in LICENSE_FILES.items())
    if args.check:
        if not licenses_current:
            print('licenses/: font licence texts are missing or out of date; run scripts/embed-fonts.py')
            return 1
        if updated != html:
            print('ui/index.html: embedded fonts are out of date; run scripts/embed-fonts.py')
            return 1
        return 0
    if updated != html:
        with open(PAGE, 'w', encoding='utf-8') as f:
            f.write(updated)
        print('ui/index.html updated')
    os.makedirs(LICENSES, exist_ok=True)
    for pkg, name in LICENSE_FILES.items():
        shutil.copyfile(os.path.join(FONTSOURCE, pkg, 'LICENSE'), os.path.join(LICENSES, name))
    return 0


if __name__ == '__main__':
    sys.exit(main())
