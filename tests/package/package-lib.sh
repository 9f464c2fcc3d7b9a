# shellcheck shell=bash
# What the package's tests share (sourced): the names the package must use,
# the registry rows it must write, and, for the wine test, running msiexec
# with its whole exit code, reading the registry at once and listing what of
# ours is on the system.
#
# The expectations are written out here on purpose, not read from the
# sources the build script reads: a test that took them from the same place
# could not see that place go wrong.

# shellcheck disable=SC2034 # (used by the scripts that source this file)
PKG_PRODUCT="KQ-51 53 Driver"
PKG_MODEL="KQ-51 53"
PKG_MAKER="Kelquist Instruments"
PKG_CLASS_ID='{5B1D7E42-93A0-4C6F-B2D8-1E04A9C37F65}'
PKG_INFO_CLASS='CLSID\{9E3F0B61-47C2-4D85-A1F9-6C2B08D4E7A3}'
PKG_INFO_KEY="$PKG_INFO_CLASS\\KQINFO"
PKG_SETTINGS_TITLE="KQ-51 53 Driver Settings"
PKG_README_FILES=(Readme_DE.htm Readme_EN.htm Readme_ES.htm Readme_FR.htm Readme_IT.htm Readme_JP.htm Readme_NL.htm
    Readme_PT.htm)

# pkg_tools_or_skip TOOL...: exits 77 ("SKIP: ...") when a tool is missing,
# or fails (exit 1) when CI=true.
pkg_tools_or_skip() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 && continue
        [ "${CI:-}" = true ] && { echo "FAIL $tool is not installed (with CI=true a missing tool fails the test)"; exit 1; }
        echo "SKIP: $tool is not installed (scripts/install-deps.sh)"
        exit 77
    done
}
# pkg_builds_or_skip FOLDER...: exits 77 when a folder is not a Windows build.
pkg_builds_or_skip() {
    local folder
    for folder in "$@"; do
        [ -f "$folder/generated/product/ProductVersion.h" ] || { echo "SKIP: no Windows build in $folder"; exit 77; }
    done
}
# pkg_payload WIN64 WIN32: "<name>=<built file>" for each program the package
# carries, 64-bit ones first.
pkg_payload() {
    printf '%s\n' "Kqasio64.dll=$1/asio-driver/Kqasio64.dll" "Kqsetup.exe=$1/settings-program/win32/Kqsetup.exe" \
        "Kqasio32.dll=$2/asio-driver/Kqasio32.dll" "Kqlaunch.dat=$2/package/launcher/Kqlaunch.dat"
}

# pkg_same ACTUAL EXPECTED: true when the texts are the same, else their
# difference (- expected, + actual) is shown.
pkg_same() {
    [ "$1" == "$2" ] && return 0
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$1") | tail -n +3 | sed 's/^/    /'
    return 1
}

# pkg_copyright REPO: the copyright line of the settings program's English
# string table, which the install-information key must hold.
pkg_copyright() { sed -n 's/^IDS_PROP_COPYR\t//p' "$1/settings-program/resources/strings/English.txt"; }

# pkg_version_below X.Y.Z: a lower version (the last non-zero field less one).
pkg_version_below() {
    local major minor patch
    IFS=. read -r major minor patch <<<"$1"
    if ((patch > 0)); then
        echo "$major.$minor.$((patch - 1))"
    elif ((minor > 0)); then
        echo "$major.$((minor - 1)).0"
    elif ((major > 0)); then
        echo "$((major - 1)).0.0"
    else
        return 1
    fi
}

# pkg_msi_property MSI NAME: a row of the package's Property table.
pkg_msi_property() { pkg_table "$1" Property | awk -F'\t' -v n="$2" '$1 == n { print $2 }'; }

# ---- under wine ------------------------------------------------------------------
# The functions below need the private prefix of tests/support/wine-prefix.sh
# ($prefix, the wine function) and pkg_wine_setup.

# Keys read at once by pkg_dump (HKEY_CLASSES_ROOT of a per-machine install
# is HKLM\Software\Classes; the 32-bit view is below Wow6432Node).
PKG_KEY_CLASS64="HKLM\\Software\\Classes\\CLSID\\$PKG_CLASS_ID"
PKG_KEY_CLASS32="HKLM\\Software\\Classes\\Wow6432Node\\CLSID\\$PKG_CLASS_ID"
PKG_KEY_LIST64='HKLM\Software\ASIO'
PKG_KEY_LIST32='HKLM\Software\Wow6432Node\ASIO'
PKG_KEY_INFO="HKLM\\Software\\Classes\\$PKG_INFO_CLASS"
PKG_KEY_INFO32="HKLM\\Software\\Classes\\Wow6432Node\\${PKG_INFO_CLASS}"
PKG_KEY_UNINSTALL='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
PKG_KEY_PRODUCTS='HKLM\Software\Classes\Installer\Products'
PKG_KEY_INSTALLER_DATA='HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData'
PKG_KEY_SHARED_DLLS='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
pkg_dumped_keys=("$PKG_KEY_CLASS64" "$PKG_KEY_CLASS32" "$PKG_KEY_LIST64" "$PKG_KEY_LIST32" "$PKG_KEY_INFO"
    "$PKG_KEY_INFO32" "$PKG_KEY_UNINSTALL" "$PKG_KEY_PRODUCTS" "$PKG_KEY_INSTALLER_DATA" "$PKG_KEY_SHARED_DLLS")

# pkg_wine_setup: the batch files below C:\kqtest (= $pkg_dir).
pkg_wine_setup() {
    pkg_dir=$prefix/drive_c/kqtest
    mkdir -p "$pkg_dir/dump"
    # msiexec's exit code reaches the shell only modulo 256 through wine:
    # the batch file prints all of it.
    printf '@echo off\r\nstart /wait msiexec %%*\r\necho msiexec exit code %%ERRORLEVEL%%\r\nexit /b 0\r\n' \
        >"$pkg_dir/msiexec.bat"
    local key i=0
    {
        printf '@echo off\r\ndel /q C:\\kqtest\\dump\\*.reg >nul 2>&1\r\n'
        for key in "${pkg_dumped_keys[@]}"; do
            printf 'reg export "%s" C:\\kqtest\\dump\\%02d.reg /y >nul 2>&1\r\n' "$key" $((i += 1))
        done
        printf 'exit /b 0\r\n'
    } >"$pkg_dir/dump.bat"
}

# pkg_msiexec EXPECTED NAME ARGS...: msiexec ARGS with a verbose log
# C:\kqtest\NAME.log; true when its exit code is EXPECTED. Otherwise what wine
# printed and the end of the log are shown.
pkg_msiexec() {
    local expected=$1 name=$2 out code
    shift 2
    out=$(wine_step wine cmd /c 'C:\kqtest\msiexec.bat' "$@" /qn /l*v "C:\\kqtest\\$name.log" | tr -d '\r') ||
        return 1
    code=$(sed -n 's/^msiexec exit code //p' <<<"$out")
    [ "$code" = "$expected" ] && return 0
    echo "    msiexec $* ended with exit code '${code}', not $expected; wine printed:"
    sed 's/^/    | /' <<<"$out"
    if [ -f "$pkg_dir/$name.log" ]; then
        echo "    the end of its log ($name.log):"
        tr -d '\r' <"$pkg_dir/$name.log" | grep -v '^Property(' | tail -n 25 | sed 's/^/    | /'
    fi
    return 1
}

# pkg_dump FILE: the keys above as one .reg text in FILE (UTF-8, no carriage
# returns); a key that does not exist is left out.
pkg_dump() {
    wine_quietly wine cmd /c 'C:\kqtest\dump.bat' || return 1
    local part
    : >"$1"
    for part in "$pkg_dir"/dump/*.reg; do
        [ -f "$part" ] && iconv -f UTF-16 -t UTF-8 "$part" | tr -d '\r' | grep -v '^Windows Registry Editor' >>"$1"
    done
    return 0
}

# pkg_reg_text DUMP KEY: KEY and every key below it in a dump, as .reg text.
pkg_reg_text() {
    KEY=$2 awk '
        BEGIN { k = tolower(ENVIRON["KEY"]); sub(/^hklm\\/, "hkey_local_machine\\", k) }
        /^\[/ { l = tolower(substr($0, 2, length($0) - 2)); inside = (l == k || index(l, k "\\") == 1) }
        inside' "$1"
}

# pkg_block DUMP KEY: KEY and every key below it in a dump, one line per key
# ("<path below KEY>:") and per value ("<path below KEY>: <value line>"),
# sorted; empty when KEY is not there. Letter case of KEY is ignored.
pkg_block() {
    pkg_reg_text "$1" "$2" | awk '
        /^\[/ { name = substr($0, 2, length($0) - 2); if (NR == 1) top = length(name)
                 rel = substr(name, top + 1); print rel ":"; next }
        NF { print rel ": " $0 }' | sort
}

# pkg_as_32bit: a 64-bit registration (.reg text or pkg_block lines) as the
# 32-bit DLL writes it: the same code with its own file name, which it
# places below the system folder as a 32-bit process sees it (the native
# folder's name, which the system redirects for it). The 32-bit view's
# paths are those of the 64-bit view below Wow6432Node.
pkg_as_32bit() {
    sed -e 's/Kqasio64\.dll/Kqasio32.dll/g' \
        -e 's/^\[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\/[HKEY_LOCAL_MACHINE\\Software\\Classes\\Wow6432Node\\CLSID\\/I' \
        -e 's/^\[HKEY_LOCAL_MACHINE\\Software\\ASIO\\/[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\ASIO\\/I'
}

# pkg_registration DUMP: each DLL's registration in a dump: the class key and
# the ASIO list entry in each view, under a heading each.
pkg_registration() {
    local heading key
    for heading in "64-bit class key=$PKG_KEY_CLASS64" "64-bit list entry=$PKG_KEY_LIST64\\$PKG_MODEL" \
        "32-bit class key=$PKG_KEY_CLASS32" "32-bit list entry=$PKG_KEY_LIST32\\$PKG_MODEL"; do
        key=${heading#*=}
        echo "${heading%%=*}:"
        pkg_block "$1" "$key"
    done
}
# pkg_64bit_registration DUMP: the 64-bit DLL's registration in a dump, as
# .reg text.
pkg_64bit_registration() {
    pkg_reg_text "$1" "$PKG_KEY_CLASS64"
    pkg_reg_text "$1" "$PKG_KEY_LIST64\\$PKG_MODEL"
}

# pkg_ours_in_dump DUMP: every line of a dump that names the package, its
# product, its class ids or its files (empty when nothing of ours is left).
pkg_ours_in_dump() {
    grep -n -i -F -e "$PKG_MODEL" -e "$PKG_CLASS_ID" -e "${PKG_INFO_CLASS#CLSID\\}" -e Kqasio -e Kqsetup \
        -e Kqlaunch "$1"
}

# pkg_our_files: the files and folders of ours in the prefix, with a checksum
# for each file, and the installer's cache (C:\windows\Installer).
pkg_our_files() {
    (
        cd "$prefix/drive_c" || exit 1
        {
            find windows/system32 windows/syswow64 -maxdepth 1 -iname 'kq*'
            find "Program Files/$PKG_PRODUCT" ProgramData/Microsoft/Windows/Start\ Menu/Programs/"$PKG_PRODUCT" \
                users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/"$PKG_PRODUCT" windows/Installer \
                2>/dev/null
        } | sort | while IFS= read -r path; do
            if [ -f "$path" ]; then
                echo "$path $(md5sum <"$path" | cut -c1-32)"
            else
                echo "$path/"
            fi
        done
    )
}

# pkg_shortcut: the shortcut's path below drive_c, in the common Start menu
# or (wine places it there) the installing user's; empty when there is none.
pkg_shortcut() {
    (
        cd "$prefix/drive_c" || exit 1
        ls -d ProgramData/Microsoft/Windows/Start\ Menu/Programs/"$PKG_PRODUCT/$PKG_SETTINGS_TITLE.lnk" \
            users/*/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/"$PKG_PRODUCT/$PKG_SETTINGS_TITLE.lnk" \
            2>/dev/null | head -n 1
    )
}

# ---- the package's tables (msiinfo) -----------------------------------------------

# pkg_table MSI TABLE: the table's rows, tab-separated, without its header.
# (msiinfo writes a table's binary cells as files below the current folder:
# it runs in a folder of its own.)
pkg_table() {
    local msi scratch
    msi=$(realpath "$1") && scratch=$(mktemp -d) || return 1
    (cd "$scratch" && msiinfo export "$msi" "$2") | tr -d '\r' | tail -n +4
    rm -rf "$scratch"
}

# pkg_component_places MSI: "<component> TAB <folder> TAB <64|32>" per
# component: the folder as a standard folder's name and the names below it,
# and the registry view (64 or 32).
pkg_component_places() {
    {
        pkg_table "$1" Directory | sed 's/^/D\t/'
        pkg_table "$1" Component | sed 's/^/C\t/'
    } | awk -F'\t' '
        $1 == "D" { parent[$2] = $3; name = $4; sub(/^.*:/, "", name); sub(/^.*\|/, "", name); dirname[$2] = name }
        $1 == "C" { comp[$2] = $4; attr[$2] = $5 }
        function path(d) { return parent[d] == "TARGETDIR" ? d : path(parent[d]) "\\" dirname[d] }
        END { for (c in comp) printf "%s\t%s\t%s\n", c, path(comp[c]), int(attr[c] / 256) % 2 ? 64 : 32 }' | sort
}
