# shellcheck shell=bash
# The Wine prefix of the GUI harness (sourced by lib.sh).
#
# A prefix is made with `wine64 wineboot -i` (about 20 s; once more when it
# fails, tests/support/wine-output.sh), then:
#   - the user folders (Desktop, Documents, ...) that Wine links to the Linux
#     home become plain folders inside the prefix, so programs under test
#     write nowhere outside it;
#   - Wine's own fonts (Tahoma, MS Sans Serif, Marlett for the caption
#     buttons, ...) are linked into its Fonts folder: this Wine build does not
#     find them in its data folder by itself (it builds the folder's path with
#     "/../../" in it, which the path conversion gets wrong);
#   - registry settings: every window in one virtual desktop of the screen's
#     size (Wine draws captions and frames itself, no X window manager
#     needed), no crash dialog, and VL Gothic standing in for the Japanese
#     Windows UI fonts (package fonts-vlgothic).
# Wine maps "MS Shell Dlg", the dialogs' font, to Tahoma, which is wider than
# the Microsoft Sans Serif of a Western Windows: a text that just fits on
# Windows may wrap here. That mapping is left as Wine sets it, because Wine
# rewrites it whenever a program starts with another code page.
#
# A finished prefix (server stopped) is kept as a template in
# GUI_PREFIX_CACHE, keyed by the Wine version, this file and the screen and
# locale settings; a later set-up copies it (about a second). Set
# GUI_PREFIX_CACHE= (empty) to make a new prefix every time.

GUI_PREFIX_CACHE=${GUI_PREFIX_CACHE-/tmp/kq-gui-prefix}

# Fonts that the Japanese user interface asks for, and what stands in for them.
GUI_JAPANESE_FONT="VL Gothic"
GUI_JAPANESE_UI_FONTS=("MS UI Gothic" "MS Gothic" "MS PGothic")

# _gui_prepare_prefix: makes $WINEPREFIX, from the template when there is one.
_gui_prepare_prefix() {
  local key template tmp old
  if [[ -z $GUI_PREFIX_CACHE ]]; then
    _gui_make_prefix
    return
  fi
  key=$(_gui_prefix_key)
  template=$GUI_PREFIX_CACHE/$key
  if [[ -f $template/complete ]]; then
    gui_log "copying the Wine prefix from $template"
    if cp -a "$template/prefix" "$WINEPREFIX"; then
      return 0
    fi
    rm -rf "$WINEPREFIX"
  fi
  _gui_make_prefix || return 1
  # Keep it as the template; a failure here only costs the next run time.
  if mkdir -p "$GUI_PREFIX_CACHE" && tmp=$(mktemp -d "$GUI_PREFIX_CACHE/.new.XXXXXX"); then
    if cp -a "$WINEPREFIX" "$tmp/prefix" && touch "$tmp/complete" && mv -T "$tmp" "$template" 2>/dev/null; then
      gui_log "kept the prefix as template $template"
      for old in "$GUI_PREFIX_CACHE"/*; do
        [[ $old == "$template" ]] || rm -rf "$old"
      done
    fi
    rm -rf "$tmp"
  fi
  return 0
}

_gui_prefix_key() {
  {
    "$GUI_WINE" --version 2>&1
    cat "${BASH_SOURCE[0]}"
    echo "$GUI_SCREEN $GUI_LANG"
  } | sha256sum | cut -c1-16
}

# _gui_make_prefix: makes $WINEPREFIX from scratch and stops its server.
_gui_make_prefix() {
  gui_log "creating the Wine prefix $WINEPREFIX"
  if ! wine_make_prefix "$GUI_WINESERVER" \
      _gui_with_locale "$GUI_LANG" timeout -k 10 "$GUI_SETUP_TIMEOUT" "$GUI_WINE" wineboot -i </dev/null; then
    echo "gui_setup: wineboot failed or timed out (above: what it printed)" >&2
    return 1
  fi
  # wineboot returns before its last writes: wait for the registry files.
  if ! _gui_poll 30 test -s "$WINEPREFIX/user.reg"; then
    echo "gui_setup: the prefix has no user.reg" >&2
    return 1
  fi
  _gui_unlink_user_folders || return 1
  _gui_link_wine_fonts || return 1
  _gui_write_registry_settings >"$GUI_TMP/settings.reg"
  if ! wine_quietly _gui_with_locale "$GUI_LANG" timeout -k 5 60 "$GUI_WINE" reg import "$GUI_TMP/settings.reg" \
      </dev/null; then
    echo "gui_setup: the registry settings could not be imported (above: what wine printed)" >&2
    return 1
  fi
  # The server writes the registry files when it ends.
  _gui_stop_server
}

_gui_stop_server() {
  timeout -k 5 30 "$GUI_WINESERVER" -k >/dev/null 2>&1 || true
  timeout -k 5 30 "$GUI_WINESERVER" -w >/dev/null 2>&1 || true
}

_gui_unlink_user_folders() {
  local link
  while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir -p "$link" || return 1
  done < <(find "$WINEPREFIX/drive_c/users" -type l -print0)
}

_gui_link_wine_fonts() {
  local data_fonts fonts_dir font
  data_fonts=$(realpath -e "$(dirname "$(realpath "$GUI_WINE")")/../../share/wine/fonts" 2>/dev/null)
  fonts_dir=$WINEPREFIX/drive_c/windows/Fonts
  if [[ -z $data_fonts || ! -d $fonts_dir ]]; then
    echo "gui_setup: Wine's fonts (package fonts-wine) or the prefix's Fonts folder are missing" >&2
    return 1
  fi
  for font in "$data_fonts"/*; do
    [[ -e $fonts_dir/$(basename "$font") ]] || ln -s "$font" "$fonts_dir/" || return 1
  done
}

# REGEDIT4 settings of the test prefix.
_gui_write_registry_settings() {
  local font
  echo 'REGEDIT4'
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\Explorer]'
  echo '"Desktop"="Default"'
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]'
  echo "\"Default\"=\"$GUI_SCREEN\""
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\WineDbg]'
  echo '"ShowCrashDialog"=dword:00000000'
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
  for font in "${GUI_JAPANESE_UI_FONTS[@]}"; do
    echo "\"$font\"=\"$GUI_JAPANESE_FONT\""
  done
}
