#!/bin/sh
# Installs Tevrin for the current user only, without administrator rights, from an unpacked release
# archive, or removes such an installation:
#
#   Tevrin/Contents/Resources/user-install.sh               installs the bundle that holds this script
#   ~/.local/lib/tevrin/Tevrin/Contents/Resources/user-install.sh --uninstall
#
# The bundle goes to ~/.local/lib/tevrin/Tevrin, where the application replaces it by itself when it
# updates; the desktop entry (which registers the "tevrin" scheme) and the icons go to the user's
# data folder. Every file and folder made is written down in ~/.local/lib/tevrin/installed, and the
# removal takes away exactly those. The user's settings and web data are kept.
set -eu

id=com.pomvak.tevrin
home=${HOME:?HOME is not set}
lib=$home/.local/lib/tevrin
bundle=$lib/Tevrin
record=$lib/installed
data=${XDG_DATA_HOME:-$home/.local/share}
case $data in /*) ;; *) data=$home/.local/share ;; esac  # a relative one does not count
entry=$data/applications/$id.desktop
icons=$data/icons/hicolor
here=$(cd "$(dirname "$0")/../.." && pwd -P)

fail() {
  echo "user-install.sh: $*" >&2
  exit 1
}

# What this installation has made so far, one "kind path" a line, oldest first.
made=
note() {
  made="$made$1 $2
"
}

# mkdir -p that notes every folder it makes.
make_folder() {
  [ -d "$1" ] && return 0
  make_folder "$(dirname "$1")"
  mkdir "$1"
  note folder "$1"
}

# The files and the bundle that the lines of $1 name.
remove_files() {
  while IFS= read -r line; do
    case $line in
      "bundle "*) rm -rf "${line#bundle }" ;;
      "file "*) rm -f "${line#file }" ;;
    esac
  done <<EOF
$1
EOF
}

# The folders that the lines of $1 name, newest first, as far as they are empty.
remove_folders() {
  printf '%s' "$1" | sed -n 's/^folder //p' | sed '1!G;h;$!d' | while IFS= read -r folder; do
    rmdir "$folder" 2>/dev/null || true
  done
}

# Desktops look scheme handlers up in the applications folder's cache, which update-desktop-database
# (desktop-file-utils) makes; a cache that names no application is of no use and goes.
refresh_handlers() {
  folder=$data/applications
  [ -d "$folder" ] || return 0
  if ! command -v update-desktop-database >/dev/null 2>&1; then
    echo "user-install.sh: update-desktop-database (desktop-file-utils) is missing: tevrin: links reach Tevrin once the desktop has read its new entry" >&2
    return 0
  fi
  update-desktop-database -q "$folder" || true
  if [ -f "$folder/mimeinfo.cache" ] && ! grep -q = "$folder/mimeinfo.cache"; then rm -f "$folder/mimeinfo.cache"; fi
}

install_files() {
  [ -x "$here/Contents/MacOS/tevrin_desktop" ] || fail "$here is not a Tevrin bundle (no Contents/MacOS/tevrin_desktop)"
  if [ -d "$bundle" ] && [ "$here" = "$(cd "$bundle" && pwd -P)" ]; then
    fail "this is the installed bundle; to install another version, run the installer of its unpacked archive"
  fi
  # The desktop entry's Exec line quotes the path; these characters would need escapes that desktops
  # read differently.
  case $bundle in
    *[\"\`\$\\%]* | *"
"*) fail "the home folder's path holds a character that a desktop entry cannot carry safely: $home" ;;
  esac
  [ ! -e "$record" ] || uninstall_files  # a new installation replaces the earlier one whole

  # Whatever fails half-way, nothing of this installation is left.
  fresh=
  trap 'remove_files "$made"; rm -rf "$fresh" "$entry.new"; refresh_handlers; remove_folders "$made"' EXIT
  make_folder "$lib"
  fresh=$lib/.Tevrin.install-$$
  cp -R "$here" "$fresh"
  chmod 0755 "$fresh"
  mv "$fresh" "$bundle"  # in place in one move
  note bundle "$bundle"

  make_folder "$data/applications"
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      Exec=*) printf 'Exec="%s" %%u\n' "$bundle/Contents/MacOS/tevrin_desktop" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$here/Contents/Resources/$id.desktop" >"$entry.new"
  mv "$entry.new" "$entry"
  note file "$entry"
  for size in 32x32 128x128 256x256; do
    make_folder "$icons/$size/apps"
    cp "$here/Contents/Resources/icons/$size.png" "$icons/$size/apps/$id.png"
    note file "$icons/$size/apps/$id.png"
  done
  refresh_handlers
  printf '%s' "$made" >"$record.new"
  mv "$record.new" "$record"
  trap - EXIT
  echo "Tevrin is installed in $bundle: it is in the applications menu and opens tevrin: links."
}

uninstall_files() {
  [ -f "$record" ] || fail "Tevrin is not installed for this user ($record is missing)"
  recorded=$(cat "$record")
  # What an interrupted installation or update left beside the bundle, then the record itself.
  rm -rf "$lib"/.Tevrin.*
  rm -f "$record" "$record.new"
  remove_files "$recorded"
  refresh_handlers
  remove_folders "$recorded"
}

case ${1:-} in
  "") install_files ;;
  --uninstall)
    uninstall_files
    echo "Tevrin is removed for this user; its settings and web data are kept."
    ;;
  *) fail "usage: user-install.sh [--uninstall]" ;;
esac
