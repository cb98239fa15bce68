#!/usr/bin/env bash
# Renders packaging/tonkari.svg into the multi-size tonkari.ico that the
# Windows resource script embeds. Run again after changing the SVG; needs
# ImageMagick with an SVG reader (librsvg).
set -euo pipefail
cd "$(dirname "$0")"
convert -background none -density 384 ../tonkari.svg -define icon:auto-resize=256,64,48,32,24,16 tonkari.ico
