#!/usr/bin/env bash
# Makes, once, what test builds need to update themselves from a loopback feed: a throwaway
# minisign key pair (made here, never committed) and a test certificate authority with a
# certificate for 127.0.0.1. Prints nothing; the files are:
#   DIR/minisign.pub, DIR/minisign.key   the publisher key of test builds
#   DIR/pubkey.b64                       the public key file in Base64 (VEXARO_UPDATE_PUBKEY)
#   DIR/ca.pem                           the CA test builds trust for the feed (VEXARO_UPDATE_CA_FILE)
#   DIR/feed.pem, DIR/feed.key           the loopback feed's certificate and key
set -euo pipefail
DIR="${1:?usage: $0 DIR}"
mkdir -p "$DIR"
chmod 0700 "$DIR"
cd "$DIR"

if [[ ! -s minisign.key || ! -s minisign.pub ]]; then
  rm -f minisign.key minisign.pub
  minisign -G -W -p minisign.pub -s minisign.key >/dev/null
fi
base64 -w0 minisign.pub >pubkey.b64

# Renewed when missing or close to expiry, so a build directory kept for months still works.
if [[ ! -s ca.pem || ! -s feed.pem ]] || ! openssl x509 -checkend 86400 -noout -in feed.pem >/dev/null 2>&1; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 365 \
    -subj '/CN=Vexaro Update Test CA' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' \
    -keyout feed.key -out feed.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >feed.ext
  openssl x509 -req -days 300 -in feed.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile feed.ext \
    -out feed.pem 2>/dev/null
  rm -f feed.csr feed.ext
fi
