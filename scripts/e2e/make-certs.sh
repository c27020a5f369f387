#!/usr/bin/env bash
# Writes a throw-away test certificate authority and one server certificate
# signed by it, valid for every host name given, into DIR:
#   ca.pem      the authority's certificate (to be trusted by the client)
#   server.pem  the server certificate
#   server.key  its private key
# Keys are ECDSA P-256, which openssl makes in milliseconds, so every sandbox
# gets its own authority and no private key outlives the run.
#
# usage: make-certs.sh DIR HOST...
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 DIR HOST..." >&2
  exit 2
fi
dir=$1
shift

san=""
for host in "$@"; do
  san="${san:+$san,}DNS:$host"
done

umask 077
openssl req -x509 -new -nodes -days 7 -subj "/CN=Vorpel e2e test authority" \
  -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -new -nodes -subj "/CN=$1" \
  -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null

cat > "$dir/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT

openssl x509 -req -days 7 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null

rm -f "$dir/server.csr" "$dir/server.ext" "$dir/ca.srl" "$dir/ca.key"
chmod 644 "$dir/ca.pem" "$dir/server.pem"
