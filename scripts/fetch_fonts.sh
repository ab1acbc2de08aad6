#!/usr/bin/env bash
# Fetches the seven embedded fonts into assets/fonts/, with their licence
# texts and SOURCES.md. A developer runs it once and commits the result;
# neither the build nor CI ever runs it.
#
# The fonts come from three pinned npm packages (`npm pack`). Archivo
# Narrow ships only as WOFF and is converted to TTF with Debian's fonttools,
# which this script installs when it is missing (as root).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/assets/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! /usr/bin/python3 -c 'import fontTools' 2>/dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "fetch_fonts: python3-fonttools is missing; run as root: apt-get install -y python3-fonttools" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends python3-fonttools
fi

# package@version, then the folder name npm pack's tarball unpacks under.
packages=(
  "@expo-google-fonts/archivo@0.4.2"
  "@fontsource/archivo-narrow@5.3.0"
  "@expo-google-fonts/ibm-plex-mono@0.4.1"
)
for pkg in "${packages[@]}"; do
  name=${pkg%@*}
  dir="$work/${name//\//_}"
  mkdir -p "$dir"
  (cd "$dir" && npm pack --silent "$pkg" >/dev/null && tar -xzf ./*.tgz)
done

archivo="$work/@expo-google-fonts_archivo/package"
narrow="$work/@fontsource_archivo-narrow/package"
plex="$work/@expo-google-fonts_ibm-plex-mono/package"

mkdir -p "$out"
# key file <- package, version, path inside the package
rows=(
  "archivo-regular.ttf|@expo-google-fonts/archivo|0.4.2|400Regular/Archivo_400Regular.ttf"
  "archivo-medium.ttf|@expo-google-fonts/archivo|0.4.2|500Medium/Archivo_500Medium.ttf"
  "archivo-semibold.ttf|@expo-google-fonts/archivo|0.4.2|600SemiBold/Archivo_600SemiBold.ttf"
  "archivo-bold.ttf|@expo-google-fonts/archivo|0.4.2|700Bold/Archivo_700Bold.ttf"
  "archivo-narrow-semibold.ttf|@fontsource/archivo-narrow|5.3.0|files/archivo-narrow-latin-600-normal.woff"
  "plex-mono-regular.ttf|@expo-google-fonts/ibm-plex-mono|0.4.1|400Regular/IBMPlexMono_400Regular.ttf"
  "plex-mono-medium.ttf|@expo-google-fonts/ibm-plex-mono|0.4.1|500Medium/IBMPlexMono_500Medium.ttf"
)

package_dir() {
  case "$1" in
    @expo-google-fonts/archivo) echo "$archivo" ;;
    @fontsource/archivo-narrow) echo "$narrow" ;;
    @expo-google-fonts/ibm-plex-mono) echo "$plex" ;;
  esac
}

for row in "${rows[@]}"; do
  IFS='|' read -r file pkg version path <<<"$row"
  src="$(package_dir "$pkg")/$path"
  if [[ $path == *.woff ]]; then
    /usr/bin/python3 - "$src" "$out/$file" <<'EOF'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
font.flavor = None
font.save(sys.argv[2])
EOF
  else
    cp "$src" "$out/$file"
  fi
done

cp "$archivo/LICENSE_FONT" "$out/LICENSE-archivo.txt"
cp "$narrow/LICENSE" "$out/LICENSE-archivo-narrow.txt"
cp "$plex/LICENSE_FONT" "$out/LICENSE-plex-mono.txt"

{
  echo "# Sources of the embedded fonts"
  echo
  echo "Written by scripts/fetch_fonts.sh; do not edit. Each font comes from an npm"
  echo "package, fetched with \`npm pack\`. The Archivo Narrow file is the package's"
  echo "WOFF converted to TTF with fontTools (\`TTFont\`, \`flavor = None\`, save);"
  echo "its sha256 is that of the converted file, the source's is given beside it."
  echo "All are under the SIL Open Font License 1.1 (the LICENSE-*.txt files)."
  echo
  echo "| file | bytes | package | version | path in the package | sha256 |"
  echo "|---|---|---|---|---|---|"
  for row in "${rows[@]}"; do
    IFS='|' read -r file pkg version path <<<"$row"
    size=$(stat -c %s "$out/$file")
    sum=$(sha256sum "$out/$file" | cut -d' ' -f1)
    echo "| $file | $size | $pkg | $version | $path | $sum |"
  done
  echo
  echo "| source file | sha256 |"
  echo "|---|---|"
  for row in "${rows[@]}"; do
    IFS='|' read -r file pkg version path <<<"$row"
    if [[ $path == *.woff ]]; then
      echo "| $pkg@$version $path | $(sha256sum "$(package_dir "$pkg")/$path" | cut -d' ' -f1) |"
    fi
  done
  echo
  echo "| licence file | package | path in the package |"
  echo "|---|---|---|"
  echo "| LICENSE-archivo.txt | @expo-google-fonts/archivo@0.4.2 | LICENSE_FONT |"
  echo "| LICENSE-archivo-narrow.txt | @fontsource/archivo-narrow@5.3.0 | LICENSE |"
  echo "| LICENSE-plex-mono.txt | @expo-google-fonts/ibm-plex-mono@0.4.1 | LICENSE_FONT |"
} >"$out/SOURCES.md"

echo "fetch_fonts: wrote $(ls "$out" | wc -l) files into assets/fonts/"
