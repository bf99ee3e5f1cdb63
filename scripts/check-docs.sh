#!/usr/bin/env bash
# Runs every program command that README.md, docs/ and samples/README.md show,
# as pasted, from the repository root against the build in build/: a command
# that exits 2 (a flag or input error: the doc drifted from the program) or
# crashes fails the check; 1 (a run false, a wheel not found) is an answer.
# Lines with placeholders (FILE, [--flag], wheel.png) are forms, not commands.
# The teach window needs a person: its step is made as its job entry makes it,
# with hubvalve-run, so the commands after it run on what it would save.
# A one-line JSON object indented under a command (before the next command or
# heading) is what the doc says it prints: its keys and figures are compared
# with the command's stdout (scripts/compare-quoted-output.py).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ -x build/bin/hubvalve-run ] || { echo "check-docs: build first (scripts/build.sh)" >&2; exit 2; }

commands=$(python3 - <<'PY'
import glob, re
files = ["README.md", "samples/README.md"] + sorted(glob.glob("docs/*.md"))
start = r"^    (build/bin/hubvalve-(run|find|synth|teach)|cp |mkdir )"
form = re.compile(r"\[|\bFILE\b|\bLIB\b|\bDIR\b|\bIMAGE\b|KEY=VALUE|wheel\.png|teach\.json")
for name in files:
    lines = open(name, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(start, line):
            command = line.strip()
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command = command[:-1].rstrip() + " " + lines[i].strip()
            command = re.sub(r"\s+#.*$", "", command)
            quoted = []
            j = i + 1
            while j < len(lines) and not re.match(start, lines[j]) and not lines[j].startswith("#"):
                if re.match(r"^    \{.*\}$", lines[j]):
                    quoted.append(lines[j].strip())
                j += 1
            if not form.search(command):
                print(name + "\t" + command + "\t" + "\x1e".join(quoted))
        i += 1
PY
)

# The folders the examples write into are theirs: cleared before and after.
scratch=$(grep -o '/tmp/hubvalve-[a-z-]*' <<<"$commands" | sort -u)
stored=build/bin/backGround
before=$(ls "$stored" 2>/dev/null)
cleanup() {
  # shellcheck disable=SC2086
  rm -rf $scratch build/samples-again
  for f in $(ls "$stored" 2>/dev/null); do
    grep -qx "$f" <<<"$before" || rm -f "$stored/$f"
  done
}
cleanup
trap cleanup EXIT

failed=0
count=0
quotes=0
while IFS=$'\t' read -r doc command quoted; do
  [ -n "$command" ] || continue
  if [[ $command == build/bin/hubvalve-teach* ]]; then
    # What Ctrl+S on the suggested circles writes: the run of the job entry.
    image=$(awk '{print $2}' <<<"$command")
    models=$(grep -o -- '--models [^ ]*' <<<"$command" | cut -d' ' -f2)
    [ -f "$(dirname "$image")/job.json" ] || continue
    command="build/bin/hubvalve-run --job $(dirname "$image")/job.json --out $models"
  fi
  count=$((count + 1))
  bash -c "$command" >build/check-docs.out 2>build/check-docs.err
  code=$?
  if [ "$code" -ne 0 ] && [ "$code" -ne 1 ]; then
    echo "check-docs: $doc: exit $code: $command" >&2
    sed 's/^/  /' build/check-docs.err | tail -5 >&2
    failed=$((failed + 1))
  elif [ -n "$quoted" ]; then
    tr '\036' '\n' <<<"$quoted" >build/check-docs.quoted
    if ! python3 scripts/compare-quoted-output.py build/check-docs.quoted build/check-docs.out \
      2>build/check-docs.err; then
      echo "check-docs: $doc: the output quoted under this command is not what it prints: $command" >&2
      sed 's/^/  /' build/check-docs.err | head -10 >&2
      failed=$((failed + 1))
    fi
    quotes=$((quotes + 1))
  fi
done <<<"$commands"
rm -f build/check-docs.err build/check-docs.out build/check-docs.quoted
echo "check-docs: $count commands of the docs run ($quotes with the output quoted under them compared), $failed failed"
[ "$failed" -eq 0 ]
