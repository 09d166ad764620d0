#!/usr/bin/env bash
# Installs the Debian packages Plix builds and tests with. Idempotent: only what is missing is installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-webengine-dev qt6-svg-dev qtkeychain-qt6-dev
  # the icon theme the interface draws its symbols from
  adwaita-icon-theme
  # libraries
  libboost-dev nlohmann-json3-dev libplist-dev libyaml-dev libsqlite3-dev sqlite3 libarchive-dev libssl-dev
  libpcre2-dev libfmt-dev libcurl4-openssl-dev libhowardhinnant-date-dev zlib1g-dev
  # site names from application names: accent and width folding; the character categories and emoji widths of
  # terminal output
  libicu-dev
  # project tool: TOML documents, Unicode display widths; the Rust and Go toolchains its starters build with
  libtomlplusplus-dev libutf8proc-dev cargo golang-go
  # the command-line tool's database commands: MariaDB Connector/C and libpq; the servers its tests start
  libmariadb-dev libpq-dev mariadb-server postgresql
  # the key-value store of the service kinds' tests (redis-cli comes with it)
  redis-server
  # certutil: the command-line tool adds its certificate authority to the user's NSS database; openssl verify checks
  # the authority's name constraints in its tests
  libnss3-tools openssl
  # tests and benchmarks (clang 16 builds the libFuzzer targets)
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  # the format and the lint checks of make test, at one version so that their verdicts do not drift
  clang-format-14 clang-tidy-16
  # outside programs the system starts and configures; Xdebug for the debug pool (loaded there only, see below)
  php8.2-cli php8.2-fpm php8.2-dev php8.2-xdebug nginx dnsmasq
  # nginx's script module, which routes app-server sites to their apps; nginx's sources for building Plix's own module
  # (nginxmodule/), which connects to the apps and checks whose listener took each connection
  libnginx-mod-http-js nginx-dev
  # the administrator prompt of the helper installation, and the polkit daemon the installed-desktop test runs
  pkexec polkitd
  # the login shells whose start-up files and environments the application edits and reads; PHP's package manager
  zsh fish composer
  # Composer's version-constraint classes, which judge installed PHP versions against a cloned project's constraints
  php-composer-semver
  # ssh, through which git reaches repositories named by scp-style and ssh:// addresses
  openssh-client
  # reference data of tests: mbstring for PHP's width functions, the Unicode normalization test file
  php8.2-mbstring unicode-data bzip2
  # the SQLite driver of PDO: the desktop test's site runs real queries for the Insights window
  php8.2-sqlite3
  # mysqli and PDO's MySQL driver: "localhost" of a site reaches Plix's MariaDB through the socket php.ini names
  php8.2-mysql
  # the web database manager served at database.plix.<tld>, and PHP's PostgreSQL driver it signs in to PostgreSQL with
  adminer php8.2-pgsql
  # the WordPress site the installed desktop test sets up on a MariaDB service and installs in the browser
  wordpress
  # make deb: the package's shared-library dependencies (dpkg-shlibdeps) and its checker
  dpkg-dev lintian
  # the code pages the tunnel client's character-set tables are generated from (glibc's charmaps), and Perl's
  # Encode, whose MacJapanese its MacJapanese table is generated from
  locales perl
  # used by tests and scripts; python3's smtplib sends the mails of the mail-capture test
  curl procps psmisc xauth valgrind python3
  # the cloud-mail SDK whose signed send requests the mail relay's test sends to the internal API server
  python3-boto3
  # plistutil reads the property lists the application writes, in the stored-services tests
  libplist-utils
  # a terminal the live request list is drawn in and captured from
  tmux
  # the SOCKS and HTTP proxies the tunnel client's platform requests are tested through (started on loopback by the
  # tests only)
  dante-server tinyproxy
  # the word splitting the tunnel client's bash completion script runs on
  bash-completion
  # ip: the tunnel client's LAN tests give their private network namespace interfaces and routes
  iproute2
  # the tunnel tests' peer, built offline by Go (above) on the multiplexing protocol's reference library
  golang-github-hashicorp-yamux-dev
  # dig asks the resolver in the integration tests; wrk loads the web stack in the request-path benchmark
  bind9-dnsutils wrk
  # a headless browser for the loopback API's cross-origin tests
  chromium
  # the tunnel dashboard's browser tests drive chromium through its WebDriver
  chromium-driver python3-selenium
  # the Studio's consent tests drive Firefox ESR too, through WebDriver BiDi over a WebSocket
  firefox-esr python3-websocket
  # the tunnel dashboard embeds these typefaces and this QR-code library
  fonts-inter fonts-firacode node-qrcode-generator
  # zbarimg reads back the QR codes the share commands print
  zbar-tools
  # Node and its WebSocket module: the peer of the tunnel server's handshake test
  nodejs node-ws
  # a private session bus for the notification tests; gio names the default handler of a URL scheme
  dbus-daemon libglib2.0-bin
  # a Secret Service for the account tokens' keyring test
  gnome-keyring
  # the desktop end-to-end test: a virtual X display with a tray host (its screenshots come from the server's
  # screen file), xdg-open for plix:// links, the window list, and the clipboard read back
  xvfb tint2 xdg-utils x11-utils xdotool xclip
  # global shortcuts grab their keys through xcb; a real terminal (with the fonts it draws with) and a window
  # manager for the launcher's desktop test
  libxcb-keysyms1-dev xterm xfonts-base openbox
  # the smoke animation: the X server's word on covered windows (xcb), and Mesa's software OpenGL its display
  # tests draw with
  libxcb1-dev libgl1-mesa-dri
  # tar and xz unpack the project tool's release archive when it is updated
  tar xz-utils
  # on-device dictation: the speech recogniser with its US English model and the sound server's client library;
  # the dictation tests start a private sound server and feed it the recogniser's recorded test speech through sox
  libpocketsphinx-dev pocketsphinx-en-us libpulse-dev pulseaudio sox pocketsphinx-testdata
)
# npm installs the MCP SDK's client (pinned by its lockfile) for the MCP server's end-to-end test; a Node.js from
# elsewhere (NodeSource) carries its own npm, which Debian's package would conflict with.
command -v npm >/dev/null 2>&1 || packages+=(npm)

# npm installs the Studio widget's pinned packages (its bundler and terminal emulator) into the build tree; a
# Node.js that carries its own npm needs no package of it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Services must not start on install: tests start their own instances on loopback ports.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 0755 "$policy"
  created_policy=1
fi
trap '[ "$created_policy" -eq 1 ] && $sudo rm -f "$policy"' EXIT
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The package enables Xdebug for every PHP; Plix loads it only in the debug pool, by its own ini.
if [[ " ${missing[*]} " == *" php8.2-xdebug "* ]]; then
  $sudo phpdismod -v 8.2 -s ALL xdebug
fi
# The database, cache and proxy servers are the tests' own instances: a system instance installed here is not enabled
# either, so it does not start at the next boot.
if command -v systemctl >/dev/null 2>&1; then
  for entry in mariadb-server:mariadb postgresql:postgresql redis-server:redis-server dante-server:danted tinyproxy:tinyproxy; do
    package=${entry%%:*}
    unit=${entry#*:}
    if [[ " ${missing[*]} " == *" $package "* ]]; then
      $sudo systemctl disable "$unit" >/dev/null 2>&1 || true
    fi
  done
fi
