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

# need_locale NAME: generate a glibc locale (e.g. tr_TR.UTF-8) when it is missing.
need_locale() {
  local name=$1 norm
  norm=$(echo "$name" | tr '[:upper:]' '[:lower:]' | sed 's/-//g')
  if locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | grep -qx "$norm"; then
    return
  fi
  say "Generating the $name locale"
  need_packages locales
  if ! grep -q "^$name " /etc/locale.gen 2>/dev/null; then
    echo "$name ${name#*.}" >>/etc/locale.gen
  fi
  locale-gen >/dev/null
}
