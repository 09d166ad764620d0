# Node version manager of Plix: sourced by bash or zsh, it defines the shell function `nvm`.
#
#   nvm version-remote --lts     newest LTS release on the mirror ("N/A" when none can be read)
#   nvm install --lts            download, check against the mirror's SHASUMS256.txt, unpack into
#                                $NVM_DIR/versions/node/<version>, and use it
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

nvm_default_version() {
  _nvm_alias=$(cat "$NVM_DIR/alias/default" 2>/dev/null)
  case "$_nvm_alias" in
    v*) printf '%s' "$_nvm_alias" ;;
    ?*) ls "$NVM_DIR/versions/node" 2>/dev/null | grep '^v' | sort -t. -k1.2,1n -k2,2n -k3,3n | tail -n 1 ;;
  esac
}

nvm_install_lts() {
  _nvm_version=$(nvm_version_remote_lts)
  if [ "$_nvm_version" = "N/A" ]; then
    echo "Version 'lts/*' not found - try \`nvm ls-remote\` to browse available versions." >&2
    return 3
  fi
  if [ -d "$NVM_DIR/versions/node/$_nvm_version" ]; then
    echo "$_nvm_version is already installed."
    return 0
  fi
  _nvm_name="node-$_nvm_version-$(nvm_platform)"
  _nvm_base="$(nvm_mirror)/$_nvm_version"
  _nvm_work=$(mktemp -d "${TMPDIR:-/tmp}/nvm-install.XXXXXX") || return 1
  echo "Downloading and installing node $_nvm_version..."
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
  if ! tar -xzf "$_nvm_work/$_nvm_name.tar.gz" -C "$_nvm_work" || [ ! -d "$_nvm_work/$_nvm_name" ]; then
    echo "Binary install failed: the archive could not be unpacked." >&2
    rm -rf "$_nvm_work"
    return 1
  fi
  mkdir -p "$NVM_DIR/versions/node" && mv "$_nvm_work/$_nvm_name" "$NVM_DIR/versions/node/$_nvm_version"
  _nvm_status=$?
  rm -rf "$_nvm_work"
  [ "$_nvm_status" -eq 0 ] || return 1
  echo "Now using node $_nvm_version"
  nvm_use "$_nvm_version"
}

nvm_use() {
  case "$1" in
    default) _nvm_target=$(nvm_default_version) ;;
    *) _nvm_target="$1" ;;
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
      [ "$2" = "--lts" ] || { echo "Usage: nvm version-remote --lts" >&2; return 127; }
      nvm_version_remote_lts ;;
    install)
      [ "$2" = "--lts" ] || { echo "Usage: nvm install --lts" >&2; return 127; }
      nvm_install_lts ;;
    alias)
      if [ "$2" = "" ] || [ "$3" = "" ]; then echo "Usage: nvm alias <name> <version>" >&2; return 127; fi
      case "$2" in */* | *..* | .*) echo "Invalid alias name: $2" >&2; return 1 ;; esac
      mkdir -p "$NVM_DIR/alias" && printf '%s\n' "$3" > "$NVM_DIR/alias/$2" && printf '%s -> %s\n' "$2" "$3" ;;
    ls)
      nvm_ls ;;
    use)
      nvm_use "$2" ;;
    *)
      echo "Usage: nvm version-remote --lts | install --lts | alias <name> <version> | ls [node] | use <version>" >&2
      return 127 ;;
  esac
}

# A new shell starts with the default version on PATH.
if [ -n "$(nvm_default_version)" ]; then nvm_use default >/dev/null 2>&1; fi
