#!/usr/bin/env bash
# Writes the CJK subset font of the web UI: the Han, Hangul and Kana characters of the interface
# languages' native names, cut from Debian's Noto Sans CJK (SC) and renamed "Noru CJK Subset".
# Beside the WOFF2 it writes the list of covered characters (read by a UI test) and the licence.
# Run again whenever a native name changes; the output is the same for the same inputs.
# Needs fonts-noto-cjk, python3-fonttools and python3-brotli (scripts/setup-deps).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source_font="${NORU_CJK_SOURCE:-/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc}"
names="$root/ui/src/i18n/languages.ts"
out_dir="$root/ui/src/assets/fonts"
python=/usr/bin/python3  # Debian's, which has fontTools and brotli

mkdir -p "$out_dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The characters: every Han, Hangul, Hiragana or Katakana character of a nativeName.
"$python" - "$names" "$work/chars.txt" <<'PY'
import re, sys
ranges = [(0x1100, 0x11FF), (0x3040, 0x309F), (0x30A0, 0x30FF), (0x3130, 0x318F),
          (0x31F0, 0x31FF), (0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xAC00, 0xD7AF),
          (0xF900, 0xFAFF), (0x20000, 0x3FFFF)]
text = open(sys.argv[1], encoding="utf-8").read()
native = "".join(re.findall(r'nativeName:\s*"([^"]*)"', text))
chars = sorted({c for c in native if any(lo <= ord(c) <= hi for lo, hi in ranges)})
if not chars:
    sys.exit(f"no CJK characters in the native names of {sys.argv[1]}")
open(sys.argv[2], "w", encoding="utf-8").write("".join(chars) + "\n")
PY

# The Simplified Chinese face of the collection.
font_number="$("$python" - "$source_font" <<'PY'
import sys
from fontTools.ttLib import TTCollection
for i, font in enumerate(TTCollection(sys.argv[1]).fonts):
    if font["name"].getDebugName(1) == "Noto Sans CJK SC":
        print(i)
        break
else:
    sys.exit(f"no Noto Sans CJK SC face in {sys.argv[1]}")
PY
)"

"$python" -m fontTools.subset "$source_font" --font-number="$font_number" \
  --text-file="$work/chars.txt" --flavor=woff2 --layout-features='*' \
  --name-IDs='*' --name-languages='*' --output-file="$work/subset.woff2"

"$python" - "$work/subset.woff2" "$out_dir/cjk-subset.woff2" "$out_dir/LICENSE-cjk-subset.txt" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], recalcTimestamp=False)
name = font["name"]
copyright_text, licence_text = name.getDebugName(0), name.getDebugName(13)
family, style = "Noru CJK Subset", "Regular"
renamed = {1: family, 2: style, 3: f"{family} {style}", 4: f"{family} {style}",
           6: "NoruCJKSubset-Regular", 16: family, 17: style}
for record in list(name.names):
    if record.nameID in renamed:
        record.string = renamed[record.nameID]
font.flavor = "woff2"
font.save(sys.argv[2], reorderTables=True)
with open(sys.argv[3], "w", encoding="utf-8") as out:
    out.write("cjk-subset.woff2 is a subset of Noto Sans CJK SC (Debian package fonts-noto-cjk),\n"
              "renamed \"Noru CJK Subset\" as the licence asks of modified versions.\n\n")
    out.write(f"{copyright_text}\n\n{licence_text}\n\n")
PY
# The licence text itself, as Debian ships it.
sed -n '/^License: SIL-1.1$/,/^License: /p' /usr/share/doc/fonts-noto-cjk/copyright |
  sed -e '1d' -e '$d' -e 's/^ //' -e 's/^\.$//' | sed -n '/SIL OPEN FONT LICENSE/,$p' \
  >>"$out_dir/LICENSE-cjk-subset.txt"
cp "$work/chars.txt" "$out_dir/cjk-subset.chars.txt"
echo "wrote $out_dir/cjk-subset.woff2 ($(wc -c <"$out_dir/cjk-subset.woff2") bytes," \
  "$(($(wc -m <"$work/chars.txt") - 1)) characters)"
