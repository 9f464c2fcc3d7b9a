#!/usr/bin/env bash
# The user README files in package/Readme/, which the installer places below
# the install folder and the settings program's README button opens as
# <install folder>\<IDS_README_NAME>:
#  - every IDS_README_NAME of every string table names a file in package/;
#  - every README is valid HTML (tidy: no warning, no error), declares
#    charset utf-8, is valid UTF-8 and has as many sections (h2) as the
#    English one;
#  - every README quotes the controls and messages it explains in the words
#    of its own language's string table;
#  - every README shows what the user types to turn the diagnostic log on and
#    the files to send, as code: the profile folder's variable, the log's
#    file, its name in quotes and the file it is renamed to when full, as the
#    driver's log constants name them; and nothing else as code.
# usage: check-readme.sh SOURCE_DIR MODEL_NAME
# Without tidy or iconv it prints "SKIP: ..." and exits 77, or fails when
# CI=true.
set -u
source "$(dirname "$0")/../support/shell-checks.sh"

if (($# != 2)) || [[ -z $2 ]]; then
  echo "usage: check-readme.sh SOURCE_DIR MODEL_NAME" >&2
  exit 2
fi
source_dir=$1
model_name=$2
strings_dir=$source_dir/settings-program/resources/strings
package_dir=$source_dir/package
log_constants=$source_dir/asio-driver/diagnostics/LogConstants.h

# The texts every README quotes: the window title, the controls it names and
# the three messages it explains.
quoted_ids=(IDS_STR_TITLE IDS_GRP_BUF_SIZE IDS_ABB_MIN IDS_ABB_MAX IDS_GRP_PERFORMANCE IDS_STATIC_REAL_TIME
  IDS_STATIC_STABILITY IDS_GRP_ASIO IDS_FMT_ASIO_BUF_SIZE IDS_BN_ASIO_SMALLER IDS_GRP_MIDI_IN_TYPE
  IDS_BN_MIDI_IN_TYPE IDS_OK IDS_CANCEL IDS_APPLY IDS_README IDS_MSG_NODEV IDS_CONF_WAVE IDS_CONF_MIDI)
# The buffer size the READMEs show in their example of the buffer size line.
example_buffer_size=656

for tool in tidy iconv; do
  command -v "$tool" >/dev/null 2>&1 && continue
  if [[ ${CI:-} == true ]]; then
    echo "FAIL $tool is not installed (with CI=true a missing tool fails the test)"
    exit 1
  fi
  echo "SKIP: $tool is not installed"
  exit 77
done

# table_text FILE ID BREAK: the text of ID in a string file with its escapes
# undone (\\ a backslash, \s a blank, \n the text BREAK); status 1 without ID.
table_text() {
  local text
  text=$(awk -F'\t' -v id="$2" '$1 == id { sub(/^[^\t]*\t/, ""); sub(/\r$/, ""); print; found = 1; exit }
                                END { exit !found }' "$1") || return 1
  text=${text//\\\\/$'\x01'}
  text=${text//\\n/$3}
  text=${text//\\s/ }
  printf '%s' "${text//$'\x01'/\\}"
}

# The file as one line, white space as in a browser: runs of blanks and line
# ends as one blank, none around a <br>.
flat_html() { tr -s '[:space:]' ' ' <"$1" | sed 's/ *<br> */<br>/g'; }

section_count() { grep -o '<h2[ >]' "$1" | wc -l; }

# log_constant NAME: the text of the string constant NAME of the log's
# constants; empty without it.
log_constant() { sed -n "s/^constexpr char $1\\[\\] = \"\\(.*\\)\";\$/\\1/p" "$log_constants"; }

# The variable the driver takes the user's profile folder from
# (platform/win32/Win32LogFile.cpp), as the user types it in File Explorer.
profile_folder_text=%USERPROFILE%

# names_log_files README: every text the README shows as code is one of the
# names the user types (the profile folder, the log's file, the file in
# quotes, the full file renamed) and each of them is there.
names_log_files() {
  local shown name wrong=()
  local -a names=("$profile_folder_text" "$log_file" "\"$log_file\"" "$rotated_log_file")
  shown=$(flat_html "$1" | grep -o '<code>[^<]*</code>' | sed 's/^<code>//; s/<\/code>$//' | sort -u)
  while IFS= read -r name; do
    [[ -z $name ]] && continue
    printf '%s\n' "${names[@]}" | grep -qxF -- "$name" || wrong+=("shown as code: $name")
  done <<<"$shown"
  for name in "${names[@]}"; do
    grep -qxF -- "$name" <<<"$shown" || wrong+=("not shown as code: $name")
  done
  ((${#wrong[@]} == 0)) && return 0
  printf '  %s\n' "${wrong[@]}"
  return 1
}

# quotes_table README STRINGS: the README holds the text of every quoted id.
quotes_table() {
  local html id text missing=()
  html=$(flat_html "$1")
  for id in "${quoted_ids[@]}"; do
    if ! text=$(table_text "$2" "$id" '<br>'); then
      missing+=("$id (not in the table)")
      continue
    fi
    text=${text//__MODEL__/$model_name}
    text=${text//%4d/$example_buffer_size}
    text=$(tr -s ' ' <<<"$text")
    [[ $html == *"$text"* ]] || missing+=("$id \"$text\"")
  done
  ((${#missing[@]} == 0)) && return 0
  printf '  not quoted: %s\n' "${missing[@]}"
  return 1
}

echo "== README names of the string tables"
english_readme=""
declare -A readme_table=()
for table in "$strings_dir"/*.txt; do
  language=$(basename "$table" .txt)
  if ! name=$(table_text "$table" IDS_README_NAME '') || [[ -z $name ]]; then
    fail "$language: no IDS_README_NAME"
    continue
  fi
  name=${name//\\//}
  if [[ -f $package_dir/$name ]]; then
    pass "$language: package/$name"
    readme_table[$package_dir/$name]=$table
  else
    fail "$language: package/$name is missing"
  fi
  [[ $language == English ]] && english_readme=$package_dir/$name
done

echo "== the diagnostic log's file names"
log_file=$(log_constant kLogFileName)
rotated_log_file=$log_file$(log_constant kRotatedSuffix)
if [[ -n $log_file && $rotated_log_file != "$log_file" ]]; then
  pass "${log_constants#"$source_dir"/}: $log_file, $rotated_log_file"
else
  fail "${log_constants#"$source_dir"/}: no kLogFileName or kRotatedSuffix"
  log_file=""
fi

echo "== the README files"
shopt -s nullglob
readmes=("$package_dir"/Readme/*.htm)
((${#readmes[@]} > 0)) || fail "package/Readme/ holds no .htm file"
english_sections=""
if [[ -f $english_readme ]]; then
  english_sections=$(section_count "$english_readme")
else
  fail "no English README to count the sections of"
fi
for readme in "${readmes[@]}"; do
  name=${readme#"$package_dir"/}
  if tidy_output=$(tidy -e -q "$readme" 2>&1) && [[ -z $tidy_output ]]; then
    pass "$name: tidy finds nothing"
  else
    fail "$name: tidy reports"
    printf '%s\n' "$tidy_output"
  fi
  if grep -qi '<meta charset="utf-8">' "$readme"; then
    pass "$name: declares charset utf-8"
  else
    fail "$name: does not declare <meta charset=\"utf-8\">"
  fi
  check "$name: valid UTF-8" iconv -f UTF-8 -t UTF-8 -o /dev/null "$readme"
  if [[ -n $english_sections ]]; then
    sections=$(section_count "$readme")
    if ((sections == english_sections)); then
      pass "$name: $sections sections, as the English README"
    else
      fail "$name: $sections sections, the English README has $english_sections"
    fi
  fi
  if [[ -n ${readme_table[$readme]:-} ]]; then
    check "$name: quotes the texts of $(basename "${readme_table[$readme]}")" quotes_table "$readme" "${readme_table[$readme]}"
  fi
  if [[ -n $log_file ]]; then
    check "$name: shows the diagnostic log's names as code" names_log_files "$readme"
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
