#!/usr/bin/env bash
# The driver package's tables, read with msiinfo (no wine): the test builds
# the real package (scripts/build-package.sh) from the win64 and win32 build
# folders and checks
#   - every file in its folder and registry view, byte for byte as built,
#     every README of package/Readme among them;
#   - every registry row: the registration of each DLL in its own view (the
#     32-bit DLL's server path below the native system folder's name, as it
#     registers itself), each key removed whole at uninstall, the
#     install-information key with the folder without its trailing backslash,
#     the version and the copyright line;
#   - the product: name, version, maker, per-machine, x64, the icon, the
#     shortcut and its folder's removal, the custom action's place;
#   - upgrades: an older or the same version is removed first, a newer one
#     refuses the install with a message; the upgrade code stays from build
#     to build, the product code does not;
#   - the build: --version, the file names of the real and the test package,
#     build folders that do not go together refused, a wixl warning fails it.
#
# Usage: tables.sh [WIN64_DIR WIN32_DIR [WIN64_SIM_DIR WIN32_SIM_DIR]]
# (default build/win64, build/win32, build/win64-sim, build/win32-sim; the
# simulated-device folders are optional). Exit status: 0 passed, 1 failed, 77
# skipped (no build folders; without msitools or wixl, or fails with CI=true).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"
# shellcheck source=package-lib.sh
. "$here/package-lib.sh"

pkg_tools_or_skip wixl msiinfo msiextract
win64=${1:-$repo/build/win64} win32=${2:-$repo/build/win32}
sim64=${3:-$repo/build/win64-sim} sim32=${4:-$repo/build/win32-sim}
pkg_builds_or_skip "$win64" "$win32"

work=$(mktemp -d "${TMPDIR:-/tmp}/kq-package-tables-XXXXXX")
trap 'rm -rf "$work"' EXIT
build() { bash "$repo/scripts/build-package.sh" "$@" 2>"$work/build.err"; }
refused() { ! build "$@" >/dev/null; }
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

msi=$(build --out-dir "$work" "$win64" "$win32") || { cat "$work/build.err"; fail "the package is built"; finish; }
version=$(sed -n 's/^#define KQ_PACKAGE_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\),.*/\1.\2.\3/p' \
    "$win64/generated/product/ProductVersion.h")
check "the real package is named for product, version and platform" \
    pkg_same "$(basename "$msi")" "KQ-51-53-Driver-$version-x64.msi"

echo "--- files"
# "<file> | <folder> | <view>" for every row of the File table.
file_places() {
    awk -F'\t' 'NR == FNR { place[$1] = $2 " | " $3; next } { print $3 " | " place[$2] }' \
        <(pkg_component_places "$1") <(pkg_table "$1" File) | sort
}
expected_files() {
    local readme
    printf '%s\n' "Kqasio64.dll | System64Folder | 64" "Kqsetup.exe | System64Folder | 64" \
        "Kqasio32.dll | SystemFolder | 32" "Kqlaunch.dat | SystemFolder | 32"
    for readme in "$repo"/package/Readme/*.htm; do
        echo "$(basename "$readme") | ProgramFiles64Folder\\$PKG_PRODUCT\\Readme | 64"
    done
}
check "every file in its folder and view, every README of package/Readme" \
    pkg_same "$(file_places "$msi")" "$(expected_files | sort)"
payload_as_built() {
    local name built bad=0
    mkdir "$work/payload" && msiextract -C "$work/payload" "$msi" >/dev/null || return 1
    while IFS='=' read -r name built; do
        cmp "$work/payload/$name" "$built" || bad=1
    done < <(pkg_payload "$win64" "$win32")
    for built in "$repo"/package/Readme/*.htm; do
        cmp "$work/payload/$PKG_PRODUCT/Readme/$(basename "$built")" "$built" || bad=1
    done
    return "$bad"
}
check "the packed files are the built ones, byte for byte" payload_as_built

echo "--- registry"
# "<root> | <key> | <name> | <value> | <view>" for every row of the Registry
# table; a row named "-" removes its key, with all below it, at uninstall.
registry_rows() {
    awk -F'\t' 'NR == FNR { view[$1] = $3; next }
                 { print ($2 == 0 ? "HKCR" : $2 == 2 ? "HKLM" : "root " $2) " | " $3 " | " $4 " | " $5 " | " view[$6] }' \
        <(pkg_component_places "$1") <(pkg_table "$1" Registry) | sort
}
registration_rows() {  # registration_rows VIEW SERVER_PATH
    local class="CLSID\\$PKG_CLASS_ID" entry="SOFTWARE\\ASIO\\$PKG_MODEL"
    printf "%s | $1\n" "HKCR | $class | - | " "HKCR | $class |  | $PKG_MODEL" \
        "HKCR | $class\\InprocServer32 |  | $2" "HKCR | $class\\InprocServer32 | ThreadingModel | Apartment" \
        "HKLM | $entry | - | " "HKLM | $entry | CLSID | $PKG_CLASS_ID" "HKLM | $entry | Description | $PKG_MODEL"
}
info_rows() {  # info_rows VERSION
    printf '%s | 64\n' "HKCR | $PKG_INFO_CLASS | - | " "HKCR | $PKG_INFO_KEY |  | [KqInfoFolder]" \
        "HKCR | $PKG_INFO_KEY | version | $1" "HKCR | $PKG_INFO_KEY | copyright | $(pkg_copyright "$repo")"
}
expected_rows() {  # expected_rows VERSION
    registration_rows 64 '[#Kqasio64.dll]'
    registration_rows 32 '[System64Folder]Kqasio32.dll'
    info_rows "$1"
}
check "each DLL's registration in its own view, the install information, nothing else" \
    pkg_same "$(registry_rows "$msi")" "$(expected_rows "$version" | sort)"

echo "--- product"
property() { pkg_msi_property "$msi" "$1"; }
check "name, version, maker" pkg_same "$(property ProductName) | $(property ProductVersion) | $(property Manufacturer)" \
    "$PKG_PRODUCT | $version | $PKG_MAKER"
check "per machine, for x64" pkg_same "$(property ALLUSERS) | $(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')" \
    "1 | x64;1033"
check "the uninstall entry's icon is the settings program's" pkg_same \
    "$(property ARPPRODUCTICON) | $(pkg_table "$msi" Icon | cut -f1)" "Kqsetup.ico | Kqsetup.ico"
check "the icon is the settings program's icon file" \
    cmp <(msiinfo extract "$msi" Icon.Kqsetup.ico) "$repo/settings-program/resources/icon/Kqsetup.ico"
check "the shortcut: in the product's Start-menu folder, named for the settings program, starting it" \
    pkg_same "$(pkg_table "$msi" Shortcut | cut -f2-5 | tr '\t' '|')" \
    "ProductMenuFolder|$PKG_SETTINGS_TITLE|ProductMenu|[#Kqsetup.exe]"
check "the shortcut's folder is removed at uninstall" \
    pkg_same "$(pkg_table "$msi" RemoveFile | cut -f2,4,5 | tr '\t' '|')" "ProductMenu|ProductMenuFolder|2"
# sequence ACTION: the action's number in the execute sequence.
sequence() { pkg_table "$msi" InstallExecuteSequence | awk -F'\t' -v a="$1" '$1 == a { print $3 }'; }
check "the custom action runs after the folders are known, before anything is written" \
    test "$(sequence CostFinalize)" -lt "$(sequence SetInfoFolder)" -a \
    "$(sequence SetInfoFolder)" -lt "$(sequence InstallInitialize)"

echo "--- upgrades"
# "<min> | <max> | <attributes> | <property>" of the Upgrade table, and the
# launch condition that refuses a downgrade.
next_version=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
check "older or the same version found for removal; newer found to refuse" \
    pkg_same "$(pkg_table "$msi" Upgrade | awk -F'\t' '{ print $2 " | " $3 " | " $5 " | " $7 }' | sort)" \
    "$(printf '%s\n' "0.0.0 | $next_version | 256 | KQ_OLDER_FOUND" "$next_version |  | 258 | KQ_NEWER_FOUND" | sort)"
check "the older one is removed before the install starts" \
    test "$(sequence InstallValidate)" -lt "$(sequence RemoveExistingProducts)" -a \
    "$(sequence RemoveExistingProducts)" -lt "$(sequence InstallInitialize)"
check "a newer one refuses the install, saying why" pkg_same "$(pkg_table "$msi" LaunchCondition)" \
    "NOT KQ_NEWER_FOUND"$'\t'"A newer version of [ProductName] is already installed. Uninstall it first to install this one."
check "both properties reach the installer's service" \
    pkg_same "$(property SecureCustomProperties | tr ';' '\n' | sort | tr '\n' ' ')" "KQ_NEWER_FOUND KQ_OLDER_FOUND "

echo "--- the build"
other=$(build --version 2.3.4 --out-dir "$work" "$win64" "$win32") || cat "$work/build.err"
check "--version: the product's and the install information's version, and the file name" pkg_same \
    "$(basename "$other") | $(pkg_msi_property "$other" ProductVersion) | $(registry_rows "$other" | grep -c '| version | 2.3.4 |')" \
    "KQ-51-53-Driver-2.3.4-x64.msi | 2.3.4 | 1"
check "the upgrade code stays from build to build" \
    pkg_same "$(pkg_msi_property "$other" UpgradeCode)" "$(property UpgradeCode)"
check "the product code does not" test "$(pkg_msi_property "$other" ProductCode)" != "$(property ProductCode)"
for bad_version in 1.2 1.0.08 256.0.0 1.0.65535; do
    check "version $bad_version is refused" refused --version "$bad_version" --out-dir "$work" "$win64" "$win32"
done
check "two 64-bit folders are refused" refused --out-dir "$work" "$win64" "$win64"
# A template with an attribute wixl does not support (it warns and leaves the
# attribute out): the build fails, saying so.
sed 's/<Package /<Package Platform="x64" /' "$repo/package/wix/Package.wxs" >"$work/Unsupported.wxs"
KQ_PACKAGE_TEMPLATE="$work/Unsupported.wxs" build --out-dir "$work/warned" "$win64" "$win32" >/dev/null
check "a wixl warning fails the build, saying so" \
    test $? -ne 0 -a ! -e "$work/warned/KQ-51-53-Driver-$version-x64.msi" -a -n "$(grep "wixl warned" "$work/build.err")"

if [ -f "$sim64/generated/product/ProductVersion.h" ] && [ -f "$sim32/generated/product/ProductVersion.h" ]; then
    sim=$(build --out-dir "$work" "$sim64" "$sim32") || cat "$work/build.err"
    check "the test package has a name of its own" \
        pkg_same "$(basename "$sim")" "KQ-51-53-Driver-$version-x64-simulated-device.msi"
    check "and the same tables but for the product code" pkg_same \
        "$(for t in File Registry Component Directory Shortcut Upgrade; do pkg_table "$sim" "$t" | cut -f1-3 | sort; done)" \
        "$(for t in File Registry Component Directory Shortcut Upgrade; do pkg_table "$msi" "$t" | cut -f1-3 | sort; done)"
    check "a simulated-device folder with a real one is refused" refused --out-dir "$work" "$win64" "$sim32"
else
    echo "note: no simulated-device builds ($sim64, $sim32): the test package is not checked"
fi

finish
