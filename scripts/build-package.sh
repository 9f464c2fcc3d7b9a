#!/usr/bin/env bash
# Builds the driver package, an x64 Windows Installer package, with wixl from
# package/wix/Package.wxs and the Windows build folders:
#
#   build-package.sh [--version X.Y.Z] [--out FILE | --out-dir DIR] [WIN64_DIR WIN32_DIR]
#
# The folders default to build/win64 and build/win32: the real package,
# <product>-<version>-x64.msi in build/package (or DIR). Folders of the
# simulated-device presets (win64-sim, win32-sim) give the test package,
# <product>-<version>-x64-simulated-device.msi, whose payload talks to the
# simulated device. --version overrides the build's version (the tests build
# an older package with it); --out names the package file. The package's path
# is the one line on standard output.
#
# Signing: with KQ_SIGN_CERT (certificate file, PEM or DER, with its chain)
# and KQ_SIGN_KEY (its private key; KQ_SIGN_PASS_FILE holds the key's
# password when it has one), osslsigncode signs the DLLs and the programs
# before they are packed and then the package; KQ_SIGN_TIMESTAMP_URL adds a
# time stamp. The build folders' files are never changed.
#
# Any warning of wixl fails the build: it accepts attributes it does not know
# and leaves them out of the package.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
wix_dir=$repo/package/wix
template=${KQ_PACKAGE_TEMPLATE:-$wix_dir/Package.wxs}

die() {
    echo "build-package.sh: $*" >&2
    exit 1
}

version="" out="" out_dir=$repo/build/package folders=()
while (($#)); do
    case $1 in
        --version) version=${2:?--version needs X.Y.Z}; shift 2 ;;
        --out) out=${2:?--out needs a file name}; shift 2 ;;
        --out-dir) out_dir=${2:?--out-dir needs a folder}; shift 2 ;;
        -*) die "unknown option $1 (usage: build-package.sh [--version X.Y.Z] [--out FILE | --out-dir DIR] [WIN64_DIR WIN32_DIR])" ;;
        *) folders+=("$1"); shift ;;
    esac
done
case ${#folders[@]} in
    0) folders=("$repo/build/win64" "$repo/build/win32") ;;
    2) ;;
    *) die "give both build folders, the 64-bit one first, or neither" ;;
esac
win64=$(cd "${folders[0]}" 2>/dev/null && pwd) || die "no build folder ${folders[0]}"
win32=$(cd "${folders[1]}" 2>/dev/null && pwd) || die "no build folder ${folders[1]}"
command -v wixl >/dev/null || die "wixl is not installed (scripts/install-deps.sh installs it)"

# ---- what the build says -----------------------------------------------------

# define_of HEADER NAME: the text of `#define NAME "text"` in HEADER.
define_of() {
    local text
    text=$(sed -n "s/^#define $2 \"\\(.*\\)\"\$/\\1/p" "$1")
    [ -n "$text" ] || die "$1: no #define $2 \"...\""
    printf '%s' "$text"
}
# cache_of FOLDER NAME: a variable of the folder's CMake cache.
cache_of() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

product_header=$win64/generated/product/ProductVersion.h
[ -f "$product_header" ] || die "no $product_header (configure and build $win64 first)"
cmp -s "$product_header" "$win32/generated/product/ProductVersion.h" ||
    die "$win64 and $win32 were built from different versions or names (ProductVersion.h differs)"
product_name=$(define_of "$product_header" KQ_PACKAGE_PRODUCT_NAME)
model_name=$(define_of "$product_header" KQ_PACKAGE_MODEL_NAME)
manufacturer=$(define_of "$product_header" KQ_PACKAGE_COMPANY_NAME)
copyright=$(define_of "$product_header" KQ_PACKAGE_COPYRIGHT)
build_version=$(sed -n 's/^#define KQ_PACKAGE_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\),.*/\1.\2.\3/p' "$product_header")
version=${version:-$build_version}
[[ $version =~ ^(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,2})\.(0|[1-9][0-9]{0,4})$ ]] && ((BASH_REMATCH[1] <= 255 &&
    BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] < 65535)) ||
    die "version '$version' is not major.minor.patch (255.255.65534 at most)"
# The lowest version above it, for the upgrade table: wixl cannot make a
# maximum inclusive.
next_version=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))

sim64=$(cache_of "$win64" KQ_WITH_SIMULATED_DEVICE)
sim32=$(cache_of "$win32" KQ_WITH_SIMULATED_DEVICE)
[ "$sim64" = "$sim32" ] || die "$win64 and $win32 differ in KQ_WITH_SIMULATED_DEVICE ($sim64, $sim32)"

# ---- what the sources say ----------------------------------------------------

# The driver's class id, as GuidText prints kAsioClassId.
class_id=$(sed -n 's/.*GUID kAsioClassId = {\(.*\)}};.*/\1/p' "$repo/asio-driver/driver/DriverConstants.h" |
    tr -d '{} ' | tr ',' '\n' | xargs printf '%d\n' |
    xargs printf '{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}')
[[ $class_id =~ ^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$ ]] || die "no kAsioClassId in DriverConstants.h"
# The install-information key and its value names, as the settings program
# reads them (a C string: \\ is one backslash).
install_info=$repo/settings-program/core/InstallInfo.cpp
c_string_of() {  # c_string_of NAME: the text of `NAME[] = KQ_W("text")`
    local text
    text=$(sed -n "s/.* $1\\[\\] = KQ_W(\"\\(.*\\)\");/\\1/p" "$install_info")
    [ -n "$text" ] || die "$install_info: no $1"
    printf '%s' "${text//\\\\/\\}"
}
info_key=$(c_string_of kInstallInfoKey)
version_value=$(c_string_of kVersionValueName)
copyright_value=$(c_string_of kCopyrightValueName)
# The settings program's title, from its English string table.
settings_title=$(sed -n 's/^IDS_STR_TITLE\t//p' "$repo/settings-program/resources/strings/English.txt")
settings_title=${settings_title//__MODEL__/$model_name}
[ -n "$settings_title" ] || die "no IDS_STR_TITLE in the English string table"

# ---- the staging folder --------------------------------------------------------

file_stem=${product_name// /-}-$version-x64
[ "$sim64" = ON ] && file_stem=$file_stem-simulated-device
out=${out:-$out_dir/$file_stem.msi}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")

stage=$(mktemp -d "${TMPDIR:-/tmp}/kq-package-XXXXXX")
trap 'rm -rf "$stage"' EXIT
payload=(
    "$win64/asio-driver/Kqasio64.dll"
    "$win64/settings-program/win32/Kqsetup.exe"
    "$win32/asio-driver/Kqasio32.dll"
    "$win32/package/launcher/Kqlaunch.dat"
)
# pe_machine FILE: the machine field of a PE file's header (8664 x64, 014c x86).
pe_machine() {
    local header
    header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' '
}
for file in "${payload[@]}"; do
    [ -f "$file" ] || die "no $file (build that folder first)"
    case $file in
        "$win64"/*) machine=8664 ;;
        *) machine=014c ;;
    esac
    [ "$(pe_machine "$file")" = "$machine" ] || die "$file is not a program for the folder's width (machine $(pe_machine "$file"))"
    cp "$file" "$stage/"
done
mkdir "$stage/Readme"
cp "$repo"/package/Readme/*.htm "$stage/Readme/"
cp "$repo/settings-program/resources/icon/Kqsetup.ico" "$wix_dir/InstallFolder.js" "$stage/"
cp "$template" "$stage/Package.wxs"

# sign FILE: signs FILE in place with the given certificate.
sign() {
    local signed=$1.signed args=(-certs "$KQ_SIGN_CERT" -key "$KQ_SIGN_KEY" -n "$product_name" -h sha256)
    [ -n "${KQ_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$KQ_SIGN_PASS_FILE")
    [ -n "${KQ_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$KQ_SIGN_TIMESTAMP_URL")
    osslsigncode sign "${args[@]}" -in "$1" -out "$signed" >"$stage/sign.log" 2>&1 ||
        { cat "$stage/sign.log" >&2; die "signing $(basename "$1") failed"; }
    mv "$signed" "$1"
}
signing=false
if [ -n "${KQ_SIGN_CERT:-}" ] || [ -n "${KQ_SIGN_KEY:-}" ]; then
    [ -f "${KQ_SIGN_CERT:-}" ] && [ -f "${KQ_SIGN_KEY:-}" ] || die "KQ_SIGN_CERT and KQ_SIGN_KEY must both name files"
    command -v osslsigncode >/dev/null || die "osslsigncode is not installed"
    signing=true
    for file in "${payload[@]}"; do
        sign "$stage/$(basename "$file")"
    done
fi

# ---- the package ---------------------------------------------------------------

(
    cd "$stage"
    wixl -a x64 -o package.msi \
        -D "Version=$version" -D "NextVersion=$next_version" -D "ProductName=$product_name" -D "Manufacturer=$manufacturer" \
        -D "Copyright=$copyright" -D "ModelName=$model_name" -D "SettingsTitle=$settings_title" \
        -D "ClassId=$class_id" -D "InstallInfoClass=${info_key%\\*}" -D "InstallInfoKey=$info_key" \
        -D "VersionValue=$version_value" -D "CopyrightValue=$copyright_value" \
        Package.wxs
) >"$stage/wixl.log" 2>&1 || { cat "$stage/wixl.log" >&2; die "wixl failed"; }
if grep -qiE "warning|critical|has no property named" "$stage/wixl.log"; then
    cat "$stage/wixl.log" >&2
    die "wixl warned (above): an attribute or element it does not support would be left out"
fi
$signing && sign "$stage/package.msi"
mv "$stage/package.msi" "$out"
echo "$out"
