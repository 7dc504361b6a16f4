#!/usr/bin/env bash
# Makes the small XML fixtures of tests/fixtures/xml (needs iconv and xmllint).
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/xml"
mkdir -p "$out"

# A document declared ISO-8859-1, its bytes really in that encoding.
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<Root><Name>Fran\xc3\xa7ois \xc3\xa9t\xc3\xa9</Name><Sign>\xc2\xa7 \xc2\xb5</Sign></Root>\n' \
  | iconv -f UTF-8 -t ISO-8859-1 > "$out/latin1.xml"

# The same in windows-1252, with a euro sign (0x80 there).
printf '<?xml version="1.0" encoding="windows-1252"?>\n<Root><Name>\xe2\x82\xac 5 \xc3\xa9t\xc3\xa9</Name></Root>\n' \
  | iconv -f UTF-8 -t WINDOWS-1252 > "$out/cp1252.xml"

xmllint --noout "$out/latin1.xml" "$out/cp1252.xml"
echo "fixtures written to $out"
