#!/usr/bin/env bash
# Installs what is missing, builds the program and the embedded store library, puts the
# library where the program looks for it, and runs the program: the wizard where there is a
# display, otherwise the example tasks unattended.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Orvel $( [ -f store/CMakeLists.txt ] && grep -q 'vexre64' store/CMakeLists.txt && echo vexre64 vexstore )

orvel=build/app/Orvel
library=build/store/vexre64.so
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
if [ -f "$library" ]; then
  mkdir -p "$config_home/Vexora"
  cp "$library" "$config_home/Vexora/vexre64.so"
  # The store's own command (CalDAV accounts: vexstore account add NAME URL [USER]) beside it.
  if [ -f build/store/vexstore ]; then
    cp build/store/vexstore "$config_home/Vexora/vexstore"
  fi
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$orvel" "$@"
fi

echo "The wizard needs a display; running the example tasks unattended instead (Orvel -x ...)."
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-demo.XXXXXX")
run() {
  echo
  echo "\$ Orvel $*"
  status=0
  "$orvel" "$@" || status=$?
  echo "(exit status $status)"
}
# Unattended runs do not create target folders (the wizard's folders page does).
mkdir -p "$work/split"
run -x 2 examples/team-calendar.ics -1 "$work/split/"
ls "$work/split" || true
run -x 3 "$work/split/" -1 "$work/combined.ics"
echo "events in the combined file: $(grep -c '^BEGIN:VEVENT' "$work/combined.ics" || true)"
run -x 3 examples/ -1 "$work/all-examples.vcs"
# Import the example calendars into the embedded store's calendar folder, keeping appointments
# that are there already (option 2), so that running this again adds no copies.
run -x 0 '\\Personal Folders\Calendar' -1 examples/ 2
# Export from the embedded store: one file per appointment, then one file for the whole folder.
mkdir -p "$work/export"
run -x 1 '\\Personal Folders\Calendar' -1 "$work/export/" -1 0
run -x 1 '\\Personal Folders\Calendar' -1 "$work/export/"
ls "$work/export" || true
echo
echo "Output left in $work"
