# Shared by scripts/test and scripts/demo.

say() { printf '\n==> %s\n' "$*"; }

# need_packages PKG...: install the Debian packages that are missing (only those).
need_packages() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]})); then
    say "Installing missing Debian packages: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
      echo "error: these packages are missing and installing them needs root: ${missing[*]}" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    say "All needed Debian packages are present"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }
