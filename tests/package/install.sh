#!/usr/bin/env bash
# The driver package under wine64, in a private wine prefix made for this run.
# The test builds its packages (scripts/build-package.sh) from the
# simulated-device builds: one of the build's version and an older one.
#
#   - regsvr32 of Kqasio64.dll shows the registration the package must write:
#     the package's rows in the 64-bit view must equal it, those in the 32-bit
#     view what the 32-bit DLL writes (the same code: its own file name below
#     the system folder's name, see pkg_as_32bit);
#   - the older package installs silently on a clean system (msiexec's whole
#     exit code: 0); the newer one upgrades it in place: the registration in
#     both views, the install-information key (folder without a trailing
#     backslash, version, copyright), every file as built, one uninstall
#     entry with name, version, maker and the settings program's icon, the
#     Start-menu shortcut;
#   - kqhost.exe finds the installed driver through the ASIO list and streams
#     through it (simulated device);
#   - the older package over the newer one is refused (1603) and changes
#     nothing;
#   - after keys of ours were damaged and removed by hand, the uninstall
#     completes and leaves nothing of ours; an entry and a key of another
#     driver stay;
#   - over a copy installed and registered by hand, the install completes
#     with the same registration, and its uninstall leaves nothing.
#
# Usage: install.sh [WIN64_SIM_BUILD_DIR WIN32_SIM_BUILD_DIR]
# (default build/win64-sim and build/win32-sim). Exit status: 0 passed, 1
# failed; a run that cannot happen (no wine64, wixl or build) says so and
# exits with KQ_SKIP_STATUS (default 0; 77 for CTest).
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../support/wine-prefix.sh
. "$here/../support/wine-prefix.sh"
# shellcheck source=../support/shell-checks.sh
. "$here/../support/shell-checks.sh"
# shellcheck source=package-lib.sh
. "$here/package-lib.sh"

wine_or_skip "the package's install test"
for tool in wixl msiinfo; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit "$skip_status"; }
done
build_folder_or_skip "${1:-$repo/build/win64-sim}" win64-sim asio-driver/Kqasio64.dll settings-program/win32/Kqsetup.exe \
    tools/kqhost/kqhost.exe
sim64=$build_folder
build_folder_or_skip "${2:-$repo/build/win32-sim}" win32-sim asio-driver/Kqasio32.dll package/launcher/Kqlaunch.dat
sim32=$build_folder

private_prefix package
echo "wine prefix: $prefix"
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}
make_prefix || { fail "wineboot -i creates the prefix"; finish; }
pkg_wine_setup
system64=$prefix/drive_c/windows/system32
system32=$prefix/drive_c/windows/syswow64
install_dir="$prefix/drive_c/Program Files/$PKG_PRODUCT"

build_package() {  # build_package OUT [--version X.Y.Z]
    local out=$1
    shift
    bash "$repo/scripts/build-package.sh" "$@" --out "$out" "$sim64" "$sim32" >/dev/null
}
check "the package of the simulated-device builds is built" build_package "$pkg_dir/new.msi" || finish
version=$(pkg_msi_property "$pkg_dir/new.msi" ProductVersion)
old_version=$(pkg_version_below "$version")
check "an older package (version $old_version) is built" build_package "$pkg_dir/old.msi" --version "$old_version" ||
    finish

# ---- what regsvr32 writes ---------------------------------------------------------

echo "--- regsvr32 of Kqasio64.dll: the registration the package must write"
cp "$sim64/asio-driver/Kqasio64.dll" "$system64/"
check "regsvr32 Kqasio64.dll" wine_quietly wine regsvr32 /s Kqasio64.dll
pkg_dump "$pkg_dir/regsvr32.txt"
# What the package must write: that, and the same for the 32-bit DLL.
pkg_64bit_registration "$pkg_dir/regsvr32.txt" | pkg_as_32bit >"$pkg_dir/registration32.reg"
cat "$pkg_dir/regsvr32.txt" "$pkg_dir/registration32.reg" >"$pkg_dir/reference.txt"
reference=$(pkg_registration "$pkg_dir/reference.txt")
check "it wrote a class key with its server and a list entry" \
    test "$(grep -c -e 'InprocServer32: @=' -e '"CLSID"=' <<<"$reference")" -eq 4
check "regsvr32 /u Kqasio64.dll" wine_quietly wine regsvr32 /u /s Kqasio64.dll
rm -f "$system64/Kqasio64.dll"

# registration_as_regsvr32 DUMP: the class key and the list entry in both
# views, as the DLLs write them.
registration_as_regsvr32() { pkg_same "$(pkg_registration "$1")" "$reference"; }
# nothing_of_ours: no key, value or file of ours (the installer's cache
# folder may stay, empty).
nothing_of_ours() {
    pkg_dump "$pkg_dir/now.txt" || return 1
    local keys files
    keys=$(pkg_ours_in_dump "$pkg_dir/now.txt")
    files=$(pkg_our_files | grep -v '^windows/Installer/$')
    pkg_same "$keys" "" && pkg_same "$files" ""
}
# Another driver's list entry (64-bit view), a list key that another
# installer left empty (32-bit view) and a file of the system in the 32-bit
# system folder (wine64's is empty; a real one never is): nothing of ours,
# and they stay.
echo "not ours" >"$system32/other.dll"
wine_quietly wine reg add "$PKG_KEY_LIST64\\Other Driver" /v CLSID /d '{00000000-0000-0000-0000-000000000001}' /f
wine_quietly wine reg add "$PKG_KEY_LIST32" /f
pkg_dump "$pkg_dir/before.txt"
others() {
    pkg_block "$1" "$PKG_KEY_LIST64\\Other Driver"
    pkg_block "$1" "$PKG_KEY_LIST32" | head -n 1
    ls "$system32/other.dll"
}
others_before=$(others "$pkg_dir/before.txt")
check "nothing of ours before the first install" nothing_of_ours

# ---- install, upgrade ---------------------------------------------------------------

echo "--- the older package ($old_version) on a clean system"
check "msiexec /i exits with 0" pkg_msiexec 0 install-old /i 'C:\kqtest\old.msi'
pkg_dump "$pkg_dir/old.txt"
check "the registration in both views is what the DLLs write" registration_as_regsvr32 "$pkg_dir/old.txt"
check "the install information has the older version" \
    grep -qxF "\\KQINFO: \"version\"=\"$old_version\"" <<<"$(pkg_block "$pkg_dir/old.txt" "$PKG_KEY_INFO")"

echo "--- the newer package ($version) over it"
check "msiexec /i exits with 0" pkg_msiexec 0 install-new /i 'C:\kqtest\new.msi'
pkg_dump "$pkg_dir/new.txt"
check "the registration in both views is what the DLLs write" registration_as_regsvr32 "$pkg_dir/new.txt"

expected_info() {
    printf '%s\n' ":" "\\KQINFO:" \
        "\\KQINFO: @=\"C:\\\\Program Files\\\\$PKG_PRODUCT\"" \
        "\\KQINFO: \"copyright\"=\"$(pkg_copyright "$repo")\"" \
        "\\KQINFO: \"version\"=\"$version\"" | sort
}
check "the install information: folder without a trailing backslash, version, copyright" \
    pkg_same "$(pkg_block "$pkg_dir/new.txt" "$PKG_KEY_INFO")" "$(expected_info)"
check "no install information in the 32-bit view" pkg_same "$(pkg_block "$pkg_dir/new.txt" "$PKG_KEY_INFO32")" ""

# The installed files, each the same as built, and nothing else of ours.
files_as_built() {
    local name built installed pair bad=0 listed
    while IFS='=' read -r name built; do
        case $name in
            Kqasio64.dll | Kqsetup.exe) installed=$system64/$name ;;
            *) installed=$system32/$name ;;
        esac
        cmp -s "$installed" "$built" || { echo "    $installed is not $built"; bad=1; }
    done < <(pkg_payload "$sim64" "$sim32")
    for pair in "${PKG_README_FILES[@]}"; do
        cmp -s "$install_dir/Readme/$pair" "$repo/package/Readme/$pair" || { echo "    no Readme/$pair as in package/Readme"; bad=1; }
    done
    listed=$(cd "$install_dir" && find . | sort | tr '\n' ' ')
    pkg_same "$listed" ". ./Readme $(printf './Readme/%s ' "${PKG_README_FILES[@]}")" || bad=1
    return "$bad"
}
check "the files: DLLs, settings program and launcher in their system folders, READMEs below the install folder" \
    files_as_built

# The uninstall entries of ours (one line per entry: name, version, maker).
uninstall_entries() {
    pkg_reg_text "$1" "$PKG_KEY_UNINSTALL" | awk -F'"' '
        /^\[/ { if (name != "") print name " | " ver " | " pub; name = ver = pub = ""; next }
        $2 == "DisplayName" { name = $4 } $2 == "DisplayVersion" { ver = $4 } $2 == "Publisher" { pub = $4 }
        END { if (name != "") print name " | " ver " | " pub }' | grep -F "$PKG_PRODUCT"
}
check "one uninstall entry: name, version and maker" \
    pkg_same "$(uninstall_entries "$pkg_dir/new.txt")" "$PKG_PRODUCT | $version | $PKG_MAKER"
product_icon() {  # the icon file the installer registered for the product
    local path
    path=$(pkg_reg_text "$1" "$PKG_KEY_PRODUCTS" | sed -n 's/^"ProductIcon"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g')
    [ -n "$path" ] && wine_step wine winepath -u "$path" | tr -d '\r'
}
check "its icon is the settings program's" cmp "$(product_icon "$pkg_dir/new.txt")" \
    "$repo/settings-program/resources/icon/Kqsetup.ico"
shortcut_starts_settings() {
    local link
    link=$(pkg_shortcut)
    [ -n "$link" ] || { echo "    no '$PKG_PRODUCT/$PKG_SETTINGS_TITLE.lnk' in a Start menu"; return 1; }
    echo "    (in $link)"
    grep -qaiF 'system32\Kqsetup.exe' "$prefix/drive_c/$link"
}
check "the Start-menu shortcut starts the settings program" shortcut_starts_settings

# ---- a host -------------------------------------------------------------------------

echo "--- kqhost.exe streams for 2 s through the installed driver (simulated device)"
scenario=$(wine_step wine winepath -w "$repo/scenarios/two-units-48k.kq" | tr -d '\r')
report=$(KQ_SIMULATED_DEVICE="$scenario" timeout 120 "$WINE64" "$sim64/tools/kqhost/kqhost.exe" --seconds 2 \
    --allow-loss --quiet 2>&1 | tr -d '\r')
host_status=${PIPESTATUS[0]}
printf '%s\n' "$report" | sed 's/^/    kqhost: /'
switches=$(sed -n 's/^buffer switches: //p' <<<"$report")
check "kqhost.exe found the driver through the ASIO list and made buffer switches" \
    test "$host_status" -eq 0 -a "${switches:-0}" -gt 50

# ---- downgrade, uninstall -----------------------------------------------------------

echo "--- the older package over the newer one"
snapshot() { cat "$1"; pkg_our_files; }
before=$(snapshot "$pkg_dir/new.txt")
check "msiexec /i is refused with 1603" pkg_msiexec 1603 downgrade /i 'C:\kqtest\old.msi'
check "for the newer version it found" grep -q '^Property(S): KQ_NEWER_FOUND = {' "$pkg_dir/downgrade.log"
pkg_dump "$pkg_dir/refused.txt"
check "and nothing changed" pkg_same "$(snapshot "$pkg_dir/refused.txt")" "$before"

echo "--- uninstall after keys of ours were damaged and removed by hand"
check "by hand: the 64-bit InprocServer32 key deleted" \
    wine_quietly wine reg delete "HKCR\\CLSID\\$PKG_CLASS_ID\\InprocServer32" /f
check "by hand: a value added to the 64-bit class key" \
    wine_quietly wine reg add "HKCR\\CLSID\\$PKG_CLASS_ID" /v Added /d by-hand /f
check "by hand: the 32-bit list entry deleted" wine_quietly wine reg delete "HKLM\\SOFTWARE\\ASIO\\$PKG_MODEL" /reg:32 /f
check "by hand: the version deleted from the install information" \
    wine_quietly wine reg delete "HKCR\\$PKG_INFO_KEY" /v version /f
check "msiexec /x exits with 0" pkg_msiexec 0 uninstall /x 'C:\kqtest\new.msi'
check "nothing of ours is left" nothing_of_ours
check "the other driver's entry and list key stay" pkg_same "$(others "$pkg_dir/now.txt")" "$others_before"

echo "--- install over a copy installed and registered by hand, then uninstall"
cp "$sim64/asio-driver/Kqasio64.dll" "$system64/"
cp "$sim32/asio-driver/Kqasio32.dll" "$system32/"
wine_quietly wine regsvr32 /s Kqasio64.dll
{
    echo "Windows Registry Editor Version 5.00"
    echo
    cat "$pkg_dir/registration32.reg"
} | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16 >"$pkg_dir/by-hand32.reg"
wine_quietly wine reg import 'C:\kqtest\by-hand32.reg'
pkg_dump "$pkg_dir/by-hand.txt"
check "the copy is registered in both views" registration_as_regsvr32 "$pkg_dir/by-hand.txt"
check "msiexec /i exits with 0" pkg_msiexec 0 over-hand /i 'C:\kqtest\new.msi'
pkg_dump "$pkg_dir/over-hand.txt"
check "the registration in both views is what the DLLs write" registration_as_regsvr32 "$pkg_dir/over-hand.txt"
check "msiexec /x exits with 0" pkg_msiexec 0 uninstall-over-hand /x 'C:\kqtest\new.msi'
check "nothing of ours is left, the copy made by hand included" nothing_of_ours

finish
