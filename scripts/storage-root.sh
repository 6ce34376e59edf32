# storage_root: the program's storage root, found as the program finds it: the folder named in
# $XDG_CONFIG_HOME/Corvantix/storage-root, else "Corvantix" in the user's music folder.
# Sourced by the scripts beside it.
storage_root() {
  local config="${XDG_CONFIG_HOME:-}"
  case "$config" in /*) ;; *) config="$HOME/.config" ;; esac
  if [ -f "$config/Corvantix/storage-root" ]; then
    local named
    named="$(tr -d '\r\n' < "$config/Corvantix/storage-root")"
    case "$named" in /*/Corvantix) echo "$named"; return ;; esac
  fi
  # The music folder as the framework finds it: user-dirs.dirs, else ~/Music.
  local music="$HOME/Music"
  if [ -f "$HOME/.config/user-dirs.dirs" ]; then
    local line
    line="$(grep -E '^[[:space:]]*XDG_MUSIC_DIR=' "$HOME/.config/user-dirs.dirs" | head -n 1 || true)"
    if [ -n "$line" ]; then
      line="${line#*=}"; line="${line%\"}"; line="${line#\"}"
      line="${line//\$HOME/$HOME}"
      [ -d "$line" ] && music="$line"
    fi
  fi
  echo "$music/Corvantix"
}
