#!/usr/bin/env bash
# Makes a release as the publisher does: the package for the per-user install, its minisign
# signature and the update feed that offers it.
#
#   scripts/make-release.sh --build DIR --version VERSION --secret-key FILE \
#       --base-url URL --out DIR [--notes TEXT] [--pub-date DATE] [--public-key FILE]
#
#   --build       a build directory holding vexaro-desktop (and player/, when built)
#   --version     the version the package installs as (a semantic version, 0.1.47); the
#                 signature's trusted comment names it and the platform, and the program
#                 refuses a package whose signature names another
#   --secret-key  the publisher's minisign secret key; it never belongs in the repository
#                 (minisign asks for its password when it has one)
#   --base-url    https address under which the package will be published
#   --out         where to write the package, its signature and the feed
#   --public-key  optional: the matching public key file, to check the signature made
#
# The package unpacks to one version of the per-user install:
#   ~/.local/opt/vexaro-desktop/versions/<version>/bin/vexaro-desktop
#   ~/.local/opt/vexaro-desktop/versions/<version>/share/…
# The feed goes to both update endpoints: latest-linux-<arch>.json to the update CDN's
# /desktop/ folder, latest-linux.json to the website's /download/desktop/ folder.
# A build accepts the release only when it was built with
#   -DVEXARO_UPDATE_PUBKEY="$(base64 -w0 <public key file>)"
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

BUILD="" VERSION="" SECRET_KEY="" BASE_URL="" OUT="" NOTES="" PUB_DATE="" PUBLIC_KEY=""
while (($#)); do
  case "$1" in
    --build) BUILD="$2"; shift 2 ;;
    --version) VERSION="$2"; shift 2 ;;
    --secret-key) SECRET_KEY="$2"; shift 2 ;;
    --base-url) BASE_URL="$2"; shift 2 ;;
    --out) OUT="$2"; shift 2 ;;
    --notes) NOTES="$2"; shift 2 ;;
    --pub-date) PUB_DATE="$2"; shift 2 ;;
    --public-key) PUBLIC_KEY="$2"; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n "$BUILD" && -n "$VERSION" && -n "$SECRET_KEY" && -n "$BASE_URL" && -n "$OUT" ]] || usage

# The version names a directory of the install: semantic versions only.
ident='[0-9A-Za-z-]+'
num='(0|[1-9][0-9]*)'
if ! [[ "$VERSION" =~ ^$num\.$num\.$num(-$ident(\.$ident)*)?(\+$ident(\.$ident)*)?$ ]]; then
  echo "not a semantic version: $VERSION" >&2
  exit 2
fi
if [[ "$BASE_URL" != https://* ]]; then
  echo "the package must be published over https: $BASE_URL" >&2
  exit 2
fi
PROGRAM="$BUILD/vexaro-desktop"
[[ -x "$PROGRAM" ]] || { echo "no program at $PROGRAM" >&2; exit 1; }
[[ -f "$SECRET_KEY" ]] || { echo "no secret key at $SECRET_KEY" >&2; exit 1; }
for tool in minisign tar gzip strip node base64; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

case "$(uname -m)" in
  x86_64) ARCH=x86_64 ;;
  aarch64) ARCH=aarch64 ;;
  *) echo "no feed name for $(uname -m)" >&2; exit 1 ;;
esac
PLATFORM="linux-$ARCH"
NAME="vexaro-desktop-$VERSION-$PLATFORM.tar.gz"
PUB_DATE="${PUB_DATE:-$(date -u +%Y-%m-%dT%H:%M:%SZ)}"

STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
install -d -m 0755 "$STAGE/bin" "$STAGE/share/applications"
strip -o "$STAGE/bin/vexaro-desktop" "$PROGRAM"
chmod 0755 "$STAGE/bin/vexaro-desktop"
if [[ -f "$BUILD/player/index.html" ]]; then
  install -d -m 0755 "$STAGE/share/vexaro-desktop"
  cp -R "$BUILD/player" "$STAGE/share/vexaro-desktop/player"
fi
install -m 0644 "$ROOT/packaging/vexaro-desktop.desktop" "$STAGE/share/applications/"
install -d -m 0755 "$STAGE/share/mime/packages"
install -m 0644 "$ROOT/packaging/mime/vexaro-desktop.xml" "$STAGE/share/mime/packages/"
for icon in "$ROOT"/packaging/icons/vexaro-*.png; do
  size="$(basename "$icon" .png)"
  size="${size#vexaro-}"
  install -d -m 0755 "$STAGE/share/icons/hicolor/${size}x${size}/apps"
  install -m 0644 "$icon" "$STAGE/share/icons/hicolor/${size}x${size}/apps/vexaro-desktop.png"
done
# Only plain directories and files, readable by all, owned by nobody in particular.
find "$STAGE" -type d -exec chmod 0755 {} +
find "$STAGE" -type f ! -perm -u+x -exec chmod 0644 {} +
find "$STAGE" -type f -perm -u+x -exec chmod 0755 {} +
if [[ -n "$(find "$STAGE" ! -type f ! -type d)" ]]; then
  echo "the package would hold something other than files and directories" >&2
  exit 1
fi

mkdir -p "$OUT"
tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax --pax-option=delete=atime,delete=ctime \
  -C "$STAGE" -cf - . | gzip -n -9 >"$OUT/$NAME"

minisign -S -s "$SECRET_KEY" -m "$OUT/$NAME" -x "$OUT/$NAME.minisig" -t "vexaro-desktop $VERSION $PLATFORM" >/dev/null
if [[ -n "$PUBLIC_KEY" ]]; then
  minisign -V -q -p "$PUBLIC_KEY" -m "$OUT/$NAME" -x "$OUT/$NAME.minisig"
fi

VERSION="$VERSION" NOTES="$NOTES" PUB_DATE="$PUB_DATE" PLATFORM="$PLATFORM" \
  URL="${BASE_URL%/}/$NAME" SIGNATURE="$(base64 -w0 "$OUT/$NAME.minisig")" \
  node -e '
    const e = process.env;
    const feed = {
      version: e.VERSION,
      notes: e.NOTES,
      pub_date: e.PUB_DATE,
      platforms: { [e.PLATFORM]: { signature: e.SIGNATURE, url: e.URL } },
    };
    process.stdout.write(JSON.stringify(feed, null, 2) + "\n");
  ' >"$OUT/latest-$PLATFORM.json"
cp "$OUT/latest-$PLATFORM.json" "$OUT/latest-linux.json"

echo "$OUT/$NAME"
echo "$OUT/$NAME.minisig"
echo "$OUT/latest-$PLATFORM.json (the update CDN's /desktop/)"
echo "$OUT/latest-linux.json (the website's /download/desktop/)"
