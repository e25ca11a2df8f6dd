#!/usr/bin/env bash
# Runs the vault browsing and merge benchmarks (each figure beside its floor), then, for
# comparison, the established desktop password manager's command-line client (keepassxc-cli
# 2.7, Debian package keepassxc) opening and listing a 10,000-entry database, beyond its
# key derivation. The client is no part of the project's setup: without it the comparison
# is skipped with a message, or installed first when OSTREL_INSTALL_KEEPASSXC=1.
# Everything stays in private temporary folders; nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OSTREL_BUILD_DIR:-build}

"$build/bench/vault_browse_bench" "$@"
"$build/bench/vault_merge_bench" "$@"

if ! command -v keepassxc-cli >/dev/null 2>&1; then
  if [ "${OSTREL_INSTALL_KEEPASSXC:-0}" = 1 ]; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y --no-install-recommends keepassxc
  else
    echo "keepassxc-cli is not installed: no comparison figure (OSTREL_INSTALL_KEEPASSXC=1 installs it)"
    exit 0
  fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen
password="benchmark password"

# A KeePass XML export with the given number of entries in groups of 50.
entries_xml() {
  python3 - "$1" <<'PY'
import sys
from xml.sax.saxutils import escape
count = int(sys.argv[1])
out = ['<?xml version="1.0" encoding="utf-8"?>', '<KeePassFile><Root><Group><Name>Root</Name>']
for start in range(0, count, 50):
    out.append('<Group><Name>Folder %d</Name>' % (start // 50))
    for i in range(start, min(count, start + 50)):
        out.append('<Entry><String><Key>Title</Key><Value>Item %d</Value></String>'
                   '<String><Key>UserName</Key><Value>user%d</Value></String>'
                   '<String><Key>Password</Key><Value ProtectInMemory="True">%s</Value></String></Entry>'
                   % (i, i, escape('secret value %d' % i)))
    out.append('</Group>')
out.append('</Group></Root></KeePassFile>')
print('\n'.join(out))
PY
}

entries_xml 10000 > "$tmp/full.xml"
entries_xml 0 > "$tmp/empty.xml"
for name in full empty; do
  printf '%s\n%s\n' "$password" "$password" | keepassxc-cli import -q -p "$tmp/$name.xml" "$tmp/$name.kdbx" >/dev/null
done

# Median of five runs of opening and listing every entry, in milliseconds.
time_ls() {
  local runs=()
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    printf '%s\n' "$password" | keepassxc-cli ls -R -f -q "$1" >/dev/null
    end=$(date +%s%N)
    runs+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

full=$(time_ls "$tmp/full.kdbx")
empty=$(time_ls "$tmp/empty.kdbx")
echo "keepassxc-cli $(keepassxc-cli --version): open + list 10,000 entries ${full} ms," \
     "an empty database with the same key derivation ${empty} ms," \
     "beyond key derivation $(( full - empty )) ms"
