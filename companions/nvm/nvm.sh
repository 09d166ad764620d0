# Node version manager of Plix: sourced by bash or zsh, it defines the shell function `nvm`.
#
#   nvm version-remote --lts|<major>   newest LTS release, or newest release of the major, on the mirror ("N/A"
#                                when none can be read)
#   nvm version <major>          newest installed release of the major ("N/A" when none)
#   nvm install --lts|<major>    download the newest such release, check it against the mirror's SHASUMS256.txt,
#                                unpack it into $NVM_DIR/versions/node/<version>, and use it
#   nvm alias default <name>     record the default ("lts/*" or a version)
#   nvm ls [node]                installed versions, the default marked with "->"
#   nvm use default|<version>    put that version's bin folder first on PATH
#
# Releases come from $NVM_NODEJS_ORG_MIRROR, in the layout of the Node.js distribution mirror: index.json, and
# <version>/node-<version>-<os>-<arch>.tar.gz with <version>/SHASUMS256.txt beside it.

NVM_DIR="${NVM_DIR:-$HOME/.nvm}"

nvm_mirror() {
  printf '%s' "${NVM_NODEJS_ORG_MIRROR:-https://nodejs.org/dist}" | sed 's:/*$::'
}

nvm_platform() {
  case "$(uname -m)" in
    x86_64) printf 'linux-x64' ;;
    aarch64) printf 'linux-arm64' ;;
    *) printf 'linux-%s' "$(uname -m)" ;;
  esac
}

# Each release of index.json on a line of its own; the first one with an LTS name is the newest LTS.
nvm_version_remote_lts() {
  _nvm_version=$(curl -fsSL "$(nvm_mirror)/index.json" 2>/dev/null | tr '{' '\n' \
    | grep '"lts":"' | head -n 1 | sed -n 's/.*"version":"\(v[0-9][0-9.]*\)".*/\1/p')
  if [ -n "$_nvm_version" ]; then printf '%s\n' "$_nvm_version"; else printf 'N/A\n'; fi
}

# A major as the user writes it ("22", "v22", "0.12"): digits and at most one inner dot.
nvm_is_major() {
  case "$1" in
    '' | *[!0-9.]* | .* | *. | *.*.*) return 1 ;;
    *) return 0 ;;
  esac
}

# index.json lists the newest release first: the first version of the major is its newest.
nvm_version_remote_major() {
  _nvm_version=$(curl -fsSL "$(nvm_mirror)/index.json" 2>/dev/null | tr '{' '\n' \
    | sed -n 's/.*"version":"\(v[0-9][0-9.]*\)".*/\1/p' | grep "^v$(printf '%s' "$1" | sed 's/\./\\./g')\." \
    | head -n 1)
  if [ -n "$_nvm_version" ]; then printf '%s\n' "$_nvm_version"; else printf 'N/A\n'; fi
}

# Installed releases, oldest first.
nvm_installed_sorted() {
  ls "$NVM_DIR/versions/node" 2>/dev/null | grep '^v[0-9]' | sort -t. -k1.2,1n -k2,2n -k3,3n
}

nvm_version_installed() {
  _nvm_pattern="^v$(printf '%s' "$1" | sed 's/\./\\./g')\."
  _nvm_version=$(nvm_installed_sorted | grep "$_nvm_pattern" | tail -n 1)
  if [ -n "$_nvm_version" ]; then printf '%s\n' "$_nvm_version"; else printf 'N/A\n'; fi
}

nvm_npm_version() {
  sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$NVM_DIR/versions/node/$1/lib/node_modules/npm/package.json" 2>/dev/null \
    | head -n 1
}

nvm_default_version() {
  _nvm_alias=$(cat "$NVM_DIR/alias/default" 2>/dev/null)
  case "$_nvm_alias" in
    v*) printf '%s' "$_nvm_alias" ;;
    ?*) ls "$NVM_DIR/versions/node" 2>/dev/null | grep '^v' | sort -t. -k1.2,1n -k2,2n -k3,3n | tail -n 1 ;;
  esac
}

nvm_install() {
  if [ "$1" = "--lts" ]; then _nvm_version=$(nvm_version_remote_lts); _nvm_asked='lts/*'
  else _nvm_version=$(nvm_version_remote_major "$1"); _nvm_asked="$1"; fi
  if [ "$_nvm_version" = "N/A" ]; then
    echo "Version '$_nvm_asked' not found - try \`nvm ls-remote\` to browse available versions." >&2
    return 3
  fi
  if [ -d "$NVM_DIR/versions/node/$_nvm_version" ]; then
    echo "$_nvm_version is already installed."
    nvm_use "$_nvm_version" || return $?
    echo "Now using node $_nvm_version (npm v$(nvm_npm_version "$_nvm_version"))"
    return 0
  fi
  _nvm_name="node-$_nvm_version-$(nvm_platform)"
  _nvm_base="$(nvm_mirror)/$_nvm_version"
  _nvm_work=$(mktemp -d "${TMPDIR:-/tmp}/nvm-install.XXXXXX") || return 1
  echo "Downloading and installing node $_nvm_version..."
  echo "Downloading $_nvm_base/$_nvm_name.tar.gz..."
  if ! curl -fsSL -o "$_nvm_work/$_nvm_name.tar.gz" "$_nvm_base/$_nvm_name.tar.gz" \
    || ! curl -fsSL -o "$_nvm_work/SHASUMS256.txt" "$_nvm_base/SHASUMS256.txt"; then
    echo "Binary download failed." >&2
    rm -rf "$_nvm_work"
    return 1
  fi
  # Nothing is unpacked before the archive matches the digest the mirror lists for it.
  _nvm_expected=$(awk -v f="$_nvm_name.tar.gz" '$2 == f { print $1 }' "$_nvm_work/SHASUMS256.txt")
  _nvm_actual=$(sha256sum "$_nvm_work/$_nvm_name.tar.gz" | awk '{ print $1 }')
  if [ -z "$_nvm_expected" ] || [ "$_nvm_expected" != "$_nvm_actual" ]; then
    echo "Checksums do not match: '$_nvm_actual' found, '$_nvm_expected' expected." >&2
    rm -rf "$_nvm_work"
    return 1
  fi
  echo "Checksums matched!"
  if ! tar -xzf "$_nvm_work/$_nvm_name.tar.gz" -C "$_nvm_work" || [ ! -d "$_nvm_work/$_nvm_name" ]; then
    echo "Binary install failed: the archive could not be unpacked." >&2
    rm -rf "$_nvm_work"
    return 1
  fi
  mkdir -p "$NVM_DIR/versions/node" && mv "$_nvm_work/$_nvm_name" "$NVM_DIR/versions/node/$_nvm_version"
  _nvm_status=$?
  rm -rf "$_nvm_work"
  [ "$_nvm_status" -eq 0 ] || return 1
  nvm_use "$_nvm_version" || return $?
  echo "Now using node $_nvm_version (npm v$(nvm_npm_version "$_nvm_version"))"
}

nvm_use() {
  case "$1" in
    default) _nvm_target=$(nvm_default_version) ;;
    v*) _nvm_target="$1" ;;
    *) if nvm_is_major "$1"; then _nvm_target=$(nvm_version_installed "$1"); else _nvm_target="$1"; fi ;;
  esac
  if [ -z "$_nvm_target" ] || [ ! -d "$NVM_DIR/versions/node/$_nvm_target/bin" ]; then
    echo "N/A: version \"$1\" is not yet installed." >&2
    return 3
  fi
  PATH="$NVM_DIR/versions/node/$_nvm_target/bin:$PATH"
  export PATH
}

nvm_ls() {
  _nvm_default=$(nvm_default_version)
  for _nvm_entry in $(ls "$NVM_DIR/versions/node" 2>/dev/null | grep '^v'); do
    if [ "$_nvm_entry" = "$_nvm_default" ]; then printf -- '->     %s\n' "$_nvm_entry"; else printf '       %s\n' "$_nvm_entry"; fi
  done
  if [ -n "$(cat "$NVM_DIR/alias/default" 2>/dev/null)" ]; then
    printf 'default -> %s\n' "$(cat "$NVM_DIR/alias/default")"
  fi
}

nvm() {
  case "$1" in
    version-remote)
      if [ "$2" = "--lts" ]; then nvm_version_remote_lts
      elif nvm_is_major "${2#v}"; then nvm_version_remote_major "${2#v}"
      else echo "Usage: nvm version-remote --lts|<major>" >&2; return 127; fi ;;
    version)
      if nvm_is_major "${2#v}"; then nvm_version_installed "${2#v}"
      else echo "Usage: nvm version <major>" >&2; return 127; fi ;;
    install)
      if [ "$2" = "--lts" ]; then nvm_install --lts
      elif nvm_is_major "${2#v}"; then nvm_install "${2#v}"
      else echo "Usage: nvm install --lts|<major>" >&2; return 127; fi ;;
    alias)
      if [ "$2" = "" ] || [ "$3" = "" ]; then echo "Usage: nvm alias <name> <version>" >&2; return 127; fi
      case "$2" in */* | *..* | .*) echo "Invalid alias name: $2" >&2; return 1 ;; esac
      mkdir -p "$NVM_DIR/alias" && printf '%s\n' "$3" > "$NVM_DIR/alias/$2" && printf '%s -> %s\n' "$2" "$3" ;;
    ls)
      nvm_ls ;;
    use)
      nvm_use "$2" ;;
    *)
      echo "Usage: nvm version-remote --lts|<major> | version <major> | install --lts|<major> | alias <name> <version> | ls [node] | use <version>" >&2
      return 127 ;;
  esac
}

# A new shell starts with the default version on PATH.
if [ -n "$(nvm_default_version)" ]; then nvm_use default >/dev/null 2>&1; fi
