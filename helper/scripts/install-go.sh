# Installs an official Go archive as root: reads the archive on standard input, checks it against its SHA-256 and
# puts its "go" folder at <prefix>/go in place of the one there. Run by the helper as
#   bash -c "<this script>" install-go <sha256> <prefix>
# with the archive on standard input; everything it prints is the installer's log.
set -euo pipefail
exec 2>&1
umask 022
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

sha=${1:-}
prefix=${2:-}
if [[ ! $sha =~ ^[0-9a-f]{64}$ ]]; then
    echo "Not a SHA-256 checksum: $sha"
    exit 2
fi
if [[ $prefix != /* ]]; then
    echo "Not an absolute folder: $prefix"
    exit 2
fi

mkdir -p -- "$prefix"
# A private folder beside the destination, so that putting the new folder in place is one rename. It must be a
# real folder of ours that nobody else can enter, whatever the prefix holds.
work=$(mktemp -d -- "$prefix/.plix-go-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
if [[ -L $work || ! -d $work || $(stat -c %u -- "$work") != "$(id -u)" || $(stat -c %a -- "$work") != 700 ]]; then
    echo "The temporary folder $work is not private"
    exit 1
fi

cat > "$work/go.tar.gz"
echo "$sha  $work/go.tar.gz" | sha256sum --check --strict -
mkdir -- "$work/unpacked"
tar -xzf "$work/go.tar.gz" -C "$work/unpacked" --no-same-owner --no-same-permissions
if [[ $(ls -A -- "$work/unpacked") != go || -L $work/unpacked/go || ! -x $work/unpacked/go/bin/go ]]; then
    echo "The archive does not hold a Go toolchain in a folder named go"
    exit 1
fi
# Whoever can ask the helper chooses the archive: nothing in it may reach beyond an ordinary toolchain as root
# would own it: no devices, pipes or sockets, no set-user or set-group programs.
special=$(find "$work/unpacked" ! -type f ! -type d ! -type l -print -quit)
if [[ -n $special ]]; then
    echo "The archive holds a file that is not a regular file, folder or link: ${special#"$work/unpacked/"}"
    exit 1
fi
find "$work/unpacked" -type f -perm /6000 -exec chmod ug-s -- {} +

if [[ -e $prefix/go || -L $prefix/go ]]; then
    mv -T -- "$prefix/go" "$work/previous"
fi
if ! mv -T -- "$work/unpacked/go" "$prefix/go"; then
    [[ -e $work/previous ]] && mv -T -- "$work/previous" "$prefix/go"
    echo "Go could not be put in place at $prefix/go"
    exit 1
fi
echo "Installed Go at $prefix/go"
