# Shared set-up of run.sh and test.sh: installs the Debian packages that are missing, then
# configures and builds in build/. Sourced, not run.

FERRILO_PACKAGES=(
  cmake ninja-build g++ pkg-config         # build
  qt6-base-dev libqt6svg6                  # Qt Widgets, Core, Network, Test; SVG icons
  libminizip-dev zlib1g-dev                # zip archives
  libdeflate-dev                           # deflate and CRC-32 of whole buffers, on every core
  libisal-dev                              # inflate of large zip entries, streamed
  libsimpleini-dev                         # INI files
  libssl3                                  # TLS for FTP over TLS (Qt Network loads it at run time)
  libssh-dev                               # SSH sessions for SFTP targets
  libssl-dev                               # AES, HMAC, SHA of encrypted archives and S3 signing (OpenSSL)
  libsecret-1-dev                          # archive passwords in the desktop's keyring (Secret Service)
  libcurl4-openssl-dev                     # S3: the HTTP transport
)

ferrilo_install() {
  local missing=()
  for package in "${FERRILO_PACKAGES[@]}" "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

ferrilo_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --parallel "$(nproc)"
}
