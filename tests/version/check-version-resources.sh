#!/usr/bin/env bash
# Reads the version block back from each deliverable's file (the resource
# compiler decompiles it) and compares it with the project's values:
# Kqasio64.dll and Kqsetup.exe of the win64 build, Kqasio32.dll and
# Kqlaunch.dat of the win32 build. File and product version (numbers and
# text), product name, maker, copyright, the file's own name, a description,
# and the file type.
#
#   check-version-resources.sh WIN64_BUILD WIN32_BUILD VERSION PRODUCT COMPANY COPYRIGHT
#
# VERSION is major.minor.patch (PROJECT_VERSION); the texts are KQ_PRODUCT_NAME,
# KQ_COMPANY_NAME and KQ_COPYRIGHT of cmake/KqProduct.cmake.
# Exit status: 0 passed, 1 failed, 77 when nothing could be checked.
set -u

win64_build=$1 win32_build=$2 version=$3 product=$4 company=$5 copyright=$6
numbers="${version//./, }, 0"
text="$version.0"

# shellcheck source=../support/shell-checks.sh
. "$(dirname "$0")/../support/shell-checks.sh"

# The version block's numbers and texts, one a line, in a fixed order.
block() {  # block RC
    local keyword name
    for keyword in FILEVERSION PRODUCTVERSION FILETYPE; do
        echo "$keyword $(sed -n "s/^ *$keyword \(.*\)\$/\1/p" <<<"$1")"
    done
    for name in FileVersion ProductVersion ProductName CompanyName LegalCopyright OriginalFilename InternalName; do
        echo "$name=$(sed -n "s/^ *VALUE \"$name\", \"\(.*\)\"\$/\1/p" <<<"$1")"
    done
}

check_file() {  # check_file FILE WINDRES FILETYPE
    local file=$1 windres=$2 type=$3 name rc expected
    name=$(basename "$file")
    if [ ! -f "$file" ] || ! command -v "$windres" >/dev/null; then
        echo "  (not checked: no $file, or no $windres)"
        return
    fi
    if ! rc=$("$windres" -i "$file" -O rc 2>&1); then
        fail "$name: the resources cannot be read: $rc"
        return
    fi
    expected=$(printf '%s\n' "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "FILETYPE $type" \
        "FileVersion=$text" "ProductVersion=$text" "ProductName=$product" "CompanyName=$company" \
        "LegalCopyright=$copyright" "OriginalFilename=$name" "InternalName=${name%.*}")
    check "$name: one version block" test "$(grep -c '^[0-9]* VERSIONINFO$' <<<"$rc")" -eq 1
    check "$name: version $text, names and copyright of the package" same_text "$(block "$rc")" "$expected"
    check "$name: a description" grep -q '^ *VALUE "FileDescription", "..*"$' <<<"$rc"
}

app=0x1 dll=0x2
check_file "$win64_build/asio-driver/Kqasio64.dll" x86_64-w64-mingw32-windres $dll
check_file "$win64_build/settings-program/win32/Kqsetup.exe" x86_64-w64-mingw32-windres $app
check_file "$win32_build/asio-driver/Kqasio32.dll" i686-w64-mingw32-windres $dll
check_file "$win32_build/package/launcher/Kqlaunch.dat" i686-w64-mingw32-windres $app

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || exit 1
if [ "$passed" -eq 0 ]; then
    echo "SKIP: no deliverable was built (build the win64 and win32 presets)"
    exit 77
fi
