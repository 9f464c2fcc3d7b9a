#!/usr/bin/env bash
# Signing the driver package (no wine): with a throw-away self-signed
# certificate made here, scripts/build-package.sh signs the DLLs, the
# programs and the package, and `osslsigncode verify` accepts every
# signature against that certificate; the build folders' files stay as
# built; without a certificate nothing is signed; half a certificate is
# refused; a key with a password is read with KQ_SIGN_PASS_FILE.
#
# Usage: signing.sh [WIN64_DIR WIN32_DIR] (default build/win64, build/win32).
# Exit status: 0 passed, 1 failed, 77 skipped (no build folders; without
# openssl, osslsigncode, msitools or wixl, or fails with CI=true).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"
# shellcheck source=package-lib.sh
. "$here/package-lib.sh"

pkg_tools_or_skip openssl osslsigncode wixl msiextract
win64=${1:-$repo/build/win64} win32=${2:-$repo/build/win32}
pkg_builds_or_skip "$win64" "$win32"
mapfile -t binaries < <(pkg_payload "$win64" "$win32" | sed 's/^[^=]*=//')

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-package-signing-XXXXXX")
trap 'rm -rf "$work"' EXIT
build() {  # build OUT: the package, with the signing variables of the caller
    bash "$repo/scripts/build-package.sh" --out "$1" "$win64" "$win32" >/dev/null 2>"$work/build.err" ||
        { sed 's/^/    /' "$work/build.err"; return 1; }
}
verify() {  # verify FILE: its signatures, against the test's certificate
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.out" 2>&1 && return 0
    echo "    osslsigncode verify $1:"
    tail -n 5 "$work/verify.out" | sed 's/^/    | /'
    return 1
}
unsigned() { ! osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >/dev/null 2>&1; }
built_sums() { md5sum "${binaries[@]}"; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=KQ package signing test" -addext extendedKeyUsage=codeSigning 2>/dev/null ||
    { fail "openssl makes a self-signed code-signing certificate"; echo "$passed passed, $failed failed"; exit 1; }
sums_before=$(built_sums)

# signed_build KEY PASS_FILE OUT: build with the test's certificate.
signed_build() { KQ_SIGN_CERT="$work/cert.pem" KQ_SIGN_KEY=$1 KQ_SIGN_PASS_FILE=$2 build "$3"; }
# payload_of MSI: extracts the package's files into MSI.files/.
payload_of() { mkdir "$1.files" && msiextract -C "$1.files" "$1" >/dev/null; }

check "the package builds with KQ_SIGN_CERT and KQ_SIGN_KEY" signed_build "$work/key.pem" "" "$work/signed.msi"
check "the package's signature verifies" verify "$work/signed.msi"
payload_of "$work/signed.msi"
for binary in "${binaries[@]}"; do
    check "$(basename "$binary") in it is signed and verifies" verify "$work/signed.msi.files/$(basename "$binary")"
done
check "the build folders' files are left as built" pkg_same "$(built_sums)" "$sums_before"
check "they are not signed" unsigned "${binaries[0]}"

check "without a certificate the package builds" build "$work/plain.msi"
check "and is not signed" unsigned "$work/plain.msi"
payload_of "$work/plain.msi"
check "nor are the files in it" unsigned "$work/plain.msi.files/Kqasio64.dll"

check "a certificate without its key is refused" \
    sh -c '! KQ_SIGN_CERT="$1" bash "$2" --out "$3" "$4" "$5" >/dev/null 2>&1' _ "$work/cert.pem" \
    "$repo/scripts/build-package.sh" "$work/half.msi" "$win64" "$win32"

echo "secret words" >"$work/pass.txt"
openssl pkey -in "$work/key.pem" -aes256 -passout file:"$work/pass.txt" -out "$work/locked.pem" 2>/dev/null
check "a key with a password signs with KQ_SIGN_PASS_FILE" signed_build "$work/locked.pem" "$work/pass.txt" \
    "$work/locked.msi"
check "and that package verifies" verify "$work/locked.msi"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
