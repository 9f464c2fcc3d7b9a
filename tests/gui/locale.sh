# shellcheck shell=bash
# Locales for the GUI harness (sourced by lib.sh).
#
# Wine takes a program's user interface language from LC_MESSAGES and its code
# page from LC_CTYPE, and only when glibc knows the locale: with a locale the
# system lacks, setlocale fails and Wine falls back to English (US). A locale
# that `locale -a` does not list is compiled once with localedef (sources from
# the package `locales`) into GUI_LOCALE_CACHE and found through LOCPATH, so
# nothing on the system changes.

GUI_LOCALE_CACHE=${GUI_LOCALE_CACHE:-/tmp/kq-gui-locales}

# _gui_locale_path LOCALE: prints the LOCPATH under which LOCALE exists (empty
# when the system has it), compiling it into GUI_LOCALE_CACHE when needed.
# LOCALE is ll_CC.UTF-8 (or C.UTF-8).
_gui_locale_path() {
  local locale=$1 name cached tmp
  if [[ $locale == C.UTF-8 || $locale == C.utf8 ]]; then
    echo ""
    return 0
  fi
  if [[ ! $locale =~ ^([a-z]{2,3}_[A-Z]{2})\.(UTF-8|utf8)$ ]]; then
    echo "gui: locale $locale is not of the form ll_CC.UTF-8" >&2
    return 1
  fi
  name=${BASH_REMATCH[1]}
  if locale -a 2>/dev/null | grep -qx "$name.utf8"; then
    echo ""
    return 0
  fi
  cached=$GUI_LOCALE_CACHE/$name.UTF-8
  if [[ ! -f $cached/LC_CTYPE ]]; then
    if [[ ! -f /usr/share/i18n/locales/$name ]]; then
      echo "gui: no locale source for $name (install the package locales)" >&2
      return 1
    fi
    mkdir -p "$GUI_LOCALE_CACHE" || return 1
    tmp=$(mktemp -d "$GUI_LOCALE_CACHE/.build.XXXXXX") || return 1
    # localedef exits 1 for mere warnings; what counts is the result.
    timeout 120 localedef -i "$name" -f UTF-8 "$tmp/$name.UTF-8" >"$tmp/localedef.log" 2>&1 || true
    if [[ ! -f $tmp/$name.UTF-8/LC_CTYPE ]]; then
      echo "gui: localedef $name.UTF-8 failed:" >&2
      cat "$tmp/localedef.log" >&2
      rm -rf "$tmp"
      return 1
    fi
    # Another run may have made it meanwhile; either copy is complete.
    mv -T "$tmp/$name.UTF-8" "$cached" 2>/dev/null || true
    rm -rf "$tmp"
    if [[ ! -f $cached/LC_CTYPE ]]; then
      echo "gui: locale $name.UTF-8 is missing after localedef" >&2
      return 1
    fi
  fi
  echo "$GUI_LOCALE_CACHE"
}

# _gui_with_locale [--exec] LOCALE COMMAND...: runs COMMAND with LANG and
# LC_ALL set to LOCALE (and LOCPATH where the locale was compiled for the
# harness). --exec replaces the calling shell with COMMAND, so that a
# background `( _gui_with_locale --exec ... ) &` has the command's own pid.
_gui_with_locale() {
  local run=() locale locpath
  if [[ $1 == --exec ]]; then
    run=(exec)
    shift
  fi
  locale=$1
  shift
  locpath=$(_gui_locale_path "$locale") || return 1
  if [[ -n $locpath ]]; then
    "${run[@]}" env LOCPATH="$locpath" LANG="$locale" LC_ALL="$locale" LANGUAGE= "$@"
  else
    "${run[@]}" env -u LOCPATH LANG="$locale" LC_ALL="$locale" LANGUAGE= "$@"
  fi
}
