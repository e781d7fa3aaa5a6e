# Sourced by the benchmarks that keep generated or downloaded inputs in a work dir for later runs.
# Sets $scratch, the run's own folder inside $work (removed when the run ends, also on Ctrl-C and
# SIGTERM), and defines generate.

mkdir -p "$work"
scratch=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# generate <input> <command...>: makes the input where it is missing, through the command given
# its file name last: written in the run's folder, moved to its name once whole, so that a run
# interrupted meanwhile leaves nothing cut short at that name for a later run to take.
generate() {
  local input=$1
  shift
  [ -f "$input" ] && return 0
  "$@" "$scratch/${input##*/}"
  mv -f "$scratch/${input##*/}" "$input"
}
