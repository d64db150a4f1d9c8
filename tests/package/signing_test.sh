#!/usr/bin/env bash
# The build's signing step (scripts/sign) on copies of the release files, with a throwaway
# self-signed certificate made here, checked with osslsigncode verify.
#
# usage: signing_test.sh SIGN_SCRIPT FILE...
set -uo pipefail

sign=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

make_cert() {  # name -> $tmp/name.pem, $tmp/name.p12 (password "pw-name")
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Velmir test signing $1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$tmp/$1.key" -out "$tmp/$1.pem" 2>/dev/null &&
    openssl pkcs12 -export -inkey "$tmp/$1.key" -in "$tmp/$1.pem" -out "$tmp/$1.p12" -passout "pass:pw-$1"
}
make_cert ours || { echo "FAIL: could not make a certificate"; exit 1; }
make_cert other || exit 1

unset VELMIR_SIGN_PKCS12 VELMIR_SIGN_PASSWORD VELMIR_SIGN_TIMESTAMP_URL
files=()
for f in "$@"; do
  cp "$f" "$tmp/"
  files+=("$tmp/$(basename "$f")")
done

# Without a certificate nothing changes, and the build can say so in one line.
out=$(bash "$sign" "${files[@]}" 2>&1) || fail "no certificate: exit status $?"
[ -z "$out" ] || fail "no certificate: signing printed $out"
n=0
for f in "$@"; do
  cmp -s "$f" "${files[$n]}" || fail "no certificate: $(basename "$f") was changed"
  n=$((n + 1))
done
out=$(bash "$sign" --say-if-unsigned "${files[@]}")
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] && [[ $out == *unsigned* ]] || fail "unsigned notice: $out"
for f in "${files[@]}"; do
  [[ $out == *"$(basename "$f")"* ]] || fail "unsigned notice does not name $(basename "$f"): $out"
done

# A timestamp server that is set is used: one that does not answer fails the signing.
if VELMIR_SIGN_PKCS12="$tmp/ours.p12" VELMIR_SIGN_PASSWORD=pw-ours VELMIR_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ \
    bash "$sign" "${files[0]}" >/dev/null 2>&1; then
  fail "signing went on without the timestamp server"
fi

# Signed with SHA-256 and verified against our certificate; not against another one.
VELMIR_SIGN_PKCS12="$tmp/ours.p12" VELMIR_SIGN_PASSWORD=pw-ours bash "$sign" "${files[@]}" >/dev/null ||
  fail "signing failed"
for f in "${files[@]}"; do
  name=$(basename "$f")
  verified=$(osslsigncode verify -CAfile "$tmp/ours.pem" -in "$f" 2>&1) || fail "$name does not verify: $verified"
  grep -q "digest algorithm *: SHA256" <<<"$verified" || fail "$name is not signed with SHA-256: $verified"
  osslsigncode verify -CAfile "$tmp/other.pem" -in "$f" >/dev/null 2>&1 && fail "$name verifies against another certificate"
  # Signing again (a file that was not rebuilt) keeps one valid signature.
  VELMIR_SIGN_PKCS12="$tmp/ours.p12" VELMIR_SIGN_PASSWORD=pw-ours bash "$sign" "$f" >/dev/null || fail "re-signing $name"
  verified=$(osslsigncode verify -CAfile "$tmp/ours.pem" -in "$f" 2>&1) || fail "$name does not verify after re-signing"
  grep -q "Number of verified signatures: 1" <<<"$verified" || fail "$name after re-signing: $verified"
  # A wrong password fails and leaves the signed file as it was.
  cp "$f" "$tmp/before"
  VELMIR_SIGN_PKCS12="$tmp/ours.p12" VELMIR_SIGN_PASSWORD=wrong bash "$sign" "$f" >/dev/null 2>&1 &&
    fail "a wrong password signed $name"
  cmp -s "$tmp/before" "$f" || fail "a failed signing changed $name"
  # One changed byte in the signed content breaks it.
  cp "$f" "$tmp/tampered"
  size=$(stat -c %s "$f")
  printf '\x5a' | dd of="$tmp/tampered" bs=1 seek=$((size / 3)) conv=notrunc status=none
  cmp -s "$f" "$tmp/tampered" && printf '\xa5' | dd of="$tmp/tampered" bs=1 seek=$((size / 3)) conv=notrunc status=none
  osslsigncode verify -CAfile "$tmp/ours.pem" -in "$tmp/tampered" >/dev/null 2>&1 && fail "a changed $name still verifies"
done

echo "signing: ${#files[@]} file(s), $failures failure(s)"
[ "$failures" = 0 ]
